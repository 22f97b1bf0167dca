#!/usr/bin/env python3
"""Runs the store benchmarks beside the tools an operator might pick instead
(pandas read_csv, sqlite3 .import) on the same generated files, and prints
each figure against its goal, as ratios taken in one run.

    bench/compare.sh [BUILD_DIR] --store-benchmarks [--quick]

BUILD_DIR is a build configured with -DAPPLIANCE_BUILD_BENCH=ON (default:
build-bench beside the sources). --quick runs the 10,000-line cases only.
pandas and sqlite3 are optional: a tool that is missing is left out."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def run_timed(command, **kwargs):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, **kwargs)
    return time.perf_counter() - start


def pandas_seconds(path, python):
    """Best of three pandas read_csv of the file, timed inside Python."""
    script = (
        "import sys, time, pandas\n"
        "best = None\n"
        "for _ in range(3):\n"
        "    t = time.perf_counter()\n"
        "    frame = pandas.read_csv(sys.argv[1], sep=';', header=None)\n"
        "    t = time.perf_counter() - t\n"
        "    best = t if best is None else min(best, t)\n"
        "    del frame\n"
        "print(best)\n")
    try:
        out = subprocess.run([python, "-c", script, path], check=True, capture_output=True,
                             text=True)
    except (OSError, subprocess.CalledProcessError):
        return None
    return float(out.stdout.strip())


def sqlite_seconds(path, columns):
    """Best of three sqlite3 .import of the file into an in-memory table."""
    sqlite = shutil.which("sqlite3")
    if not sqlite:
        return None
    names = ", ".join(f"c{i}" for i in range(columns))
    commands = f"CREATE TABLE t({names});\n.mode csv\n.separator ;\n.import '{path}' t\n"
    return min(run_timed([sqlite, ":memory:"], input=commands.encode()) for _ in range(3))


def pandas_python():
    for python in ("/usr/bin/python3", sys.executable):
        if os.path.exists(python) and subprocess.run(
                [python, "-c", "import pandas"], capture_output=True).returncode == 0:
            return python
    return None


def main():
    args = [a for a in sys.argv[1:] if a != "--quick"]
    quick = "--quick" in sys.argv[1:]
    build = os.path.abspath(args[0] if args else os.path.join(HERE, "..", "build-bench"))
    generator = os.path.join(build, "bench", "generate-sample-files")
    benchmarks = os.path.join(build, "bench", "store-benchmarks")
    memory = os.path.join(build, "bench", "load-memory")
    for program in (generator, benchmarks, memory):
        if not os.path.exists(program):
            sys.exit(f"{program} is missing: configure {build} with -DAPPLIANCE_BUILD_BENCH=ON "
                     "and build it first")
    big = 10000 if quick else 1000000

    with tempfile.TemporaryDirectory() as scratch:
        data = os.path.join(scratch, "data")
        subprocess.run([generator, data, str(big), "--delivery-only"], check=True)
        delivery = os.path.join(data, "Delivery.txt")

        report = os.path.join(scratch, "report.json")
        command = [benchmarks, f"--benchmark_out={report}", "--benchmark_out_format=json"]
        if quick:
            command += ["--benchmark_filter=(/10000/|N:10000/)", "--benchmark_min_time=0.05"]
        subprocess.run(command, check=True)
        with open(report) as f:
            results = {b["name"]: b for b in json.load(f)["benchmarks"]}

        out = subprocess.run([memory, data], check=True, capture_output=True, text=True).stdout
        loaded = dict(pair.split("=") for pair in out.split())

        python = pandas_python()
        pandas = pandas_seconds(delivery, python) if python else None
        sqlite = sqlite_seconds(delivery, 10)

    def ms(name):
        entry = results.get(name)
        if entry is None:
            return None
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[entry["time_unit"]]
        return entry["real_time"] * scale

    print()
    print(f"Figures at {big:,} Delivery lines ({os.cpu_count()} cores), against the goals")
    rows = []

    def row(what, value, goal, met):
        rows.append((what, value, goal, "yes" if met else ("no" if met is not None else "-")))

    load = ms(f"BM_LoadDelivery/{big}/real_time")
    row("load, files to store", f"{load:.0f} ms", "", None)
    row("  one thread, byte path", f"{ms(f'BM_LoadDeliveryOneThread/{big}/real_time'):.0f} ms",
        "", None)
    row("  one thread, through UI text",
        f"{ms(f'BM_LoadDeliveryThroughText/{big}/real_time'):.0f} ms", "", None)
    if pandas is not None:
        row("pandas read_csv", f"{pandas * 1e3:.0f} ms", "", None)
        row("  pandas / load", f"{pandas * 1e3 / load:.1f}x", ">= 10x", pandas * 1e3 / load >= 10)
    else:
        row("pandas read_csv", "not installed", "", None)
    if sqlite is not None:
        row("sqlite3 .import", f"{sqlite * 1e3:.0f} ms", "", None)
        row("  sqlite3 / load", f"{sqlite * 1e3 / load:.1f}x", "", None)
    else:
        row("sqlite3 .import", "not installed", "", None)
    six = ms(f"BM_LoadSixFiles/{big}/real_time")
    row("six files / one file", f"{six / load:.2f}", "< 2 on >= 4 cores",
        six / load < 2 if (os.cpu_count() or 1) >= 4 else None)
    small = ms("BM_LoadDelivery/10000/real_time")
    if big != 10000:
        growth = load / small / (big / 10000)
        row("time per record, 1M / 10k", f"{growth:.2f}", "about 1 (linear)", growth < 1.5)
    per_record = float(loaded["B_per_record"])
    row("resident bytes per record", f"{per_record:.1f} B", "<= 185 B", per_record <= 185)
    peak = float(loaded["peak_over_file"])
    row("transient peak / file size", f"{peak:.2f}", "<= 2", peak <= 2)

    sorts = [(name, ms(name)) for name in results if name.startswith(f"BM_Sort/N:{big}/")]
    if sorts:
        name, worst = max(sorts, key=lambda s: s[1])
        row("slowest sort", f"{worst:.0f} ms ({name.split('/')[2]})", "< 1000 ms", worst < 1000)
    filters = [(name, ms(name)) for name in results if name.startswith(f"BM_Filter/N:{big}/")]
    if filters:
        worst = max(t for _, t in filters)
        row("slowest filter", f"{worst:.0f} ms", "< 300 ms", worst < 300)
    save = ms("BM_SavePending/N:1000000/pending:100000/files:1/real_time")
    if save is not None:
        row("save 100,000 pending onto 1M lines", f"{save:.0f} ms", "< 500 ms", save < 500)
    small_save = ms("BM_SavePending/N:1850000/pending:10/files:6/real_time")
    if small_save is not None:
        row("save 10 per category onto 1 GB", f"{small_save:.0f} ms", "", None)

    width = max(len(r[0]) for r in rows)
    for what, value, goal, met in rows:
        print(f"  {what:<{width}}  {value:>22}  {goal:<18}  {met}")


if __name__ == "__main__":
    main()
