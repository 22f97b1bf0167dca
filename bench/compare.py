#!/usr/bin/env python3
"""Measures the program side by side with the tools an operator might pick
instead -- Polars and DuckDB (their Node packages, pinned in bench/anchors),
pandas and sqlite3 -- on the same generated Delivery file, and prints the
medians, the ratios to Polars and each goal with yes or no.

    bench/compare.sh [BUILD_DIR] [--rounds N] [--ten-million] [--cores all|two|both]
                     [--two-cpus LIST] [--only NAME,...] [--lines N] [--quick]
                     [--store-benchmarks]

Every contender runs in a process of its own per round and times itself
around each call alone (so no start-up is counted); the rounds interleave
the contenders in a random order, and each figure is the median of the
rounds. Before taking any figure the script checks that every contender
counted the same records, the same sum of the cost and, for the filter, the
same matches. The ratios to Polars are taken pair by pair, each contender's
figure over Polars' of the same round, and the median of those is printed
(the machine's pace drifts between rounds; within one it is shared). The
window's close after the load is timed from the close to the process's end
as the caller sees it, and the parse beside this machine's floor for the
records' layout (store-benchmarks' BM_LoadFloor). `--only` keeps the
named contenders (project, Polars, DuckDB, pandas, sqlite), for the long
ten-million runs; the project's and Polars' are always kept. `--lines N`
measures a file of N lines alone instead.
`--cores two` runs every process under `taskset -c 0,1`,
`both` (the default) runs the whole comparison on all cores and then on two;
`--two-cpus LIST` takes those two CPUs instead of 0 and 1 (such as two that
no build on the machine uses).
BUILD_DIR is a build configured with -DAPPLIANCE_BUILD_BENCH=ON (default:
build-bench beside the sources); the Node packages are installed with
`npm ci` into BUILD_DIR/bench-anchors. `--store-benchmarks` runs the older
report of store-benchmarks against the scale goals instead (store_goals.py)."""

import json
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
NEEDLE = "сталь"


def option(args, name, default):
    if name in args:
        i = args.index(name)
        value = args[i + 1]
        del args[i:i + 2]
        return value
    return default


def flag(args, name):
    if name in args:
        args.remove(name)
        return True
    return False


def install_anchors(build):
    """npm ci of bench/anchors into the build tree, once per lock file."""
    work = os.path.join(build, "bench-anchors")
    os.makedirs(work, exist_ok=True)
    for name in ("package.json", "package-lock.json", "polars-round.js", "duckdb-round.js",
                 "python_round.py"):
        shutil.copyfile(os.path.join(HERE, "anchors", name), os.path.join(work, name))
    stamp = os.path.join(work, "node_modules", ".installed-lock")
    with open(os.path.join(work, "package-lock.json")) as f:
        lock = f.read()
    if not os.path.exists(stamp) or open(stamp).read() != lock:
        subprocess.run(["npm", "ci", "--no-audit", "--no-fund", "--loglevel=error"], cwd=work,
                       check=True)
        with open(stamp, "w") as f:
            f.write(lock)
    return work


def run_round(command, prefix):
    out = subprocess.run(prefix + command, check=True, capture_output=True, text=True).stdout
    return json.loads(out.strip().splitlines()[-1])


def window_figures(build, lines, rounds, prefix):
    """The window's category button beside Qt's view alone over as many rows
    (window-benchmarks --category-button): a fresh process per round, each
    with a first press of its own, the same generated records. The figures
    are the medians of the rounds; the ratios the median of each round's
    button over Qt's view of that same process."""
    program = os.path.join(build, "bench", "window-benchmarks")
    if not os.path.exists(program):
        return {}
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    runs = []
    for _ in range(rounds):
        out = subprocess.run(prefix + [program, "--category-button", str(lines), "5"], check=True,
                             capture_output=True, text=True, env=env).stdout
        runs.append(json.loads(out.strip().splitlines()[-1]))
    figures = {key: statistics.median(run[key] for run in runs) for key in runs[0]}
    figures["button_ratio"] = statistics.median(run["button_ms"] / run["qt_view_ms"]
                                                for run in runs)
    figures["button_again_ratio"] = statistics.median(
        run["button_again_ms"] / run["qt_view_again_ms"] for run in runs)
    return figures


def close_figure(build, directory, rounds, prefix):
    """Milliseconds from the window's close after a load of `directory` to
    the process's end (window-benchmarks --close-after-load, which ends as
    the program does), the median of `rounds` runs."""
    program = os.path.join(build, "bench", "window-benchmarks")
    if not os.path.exists(program):
        return None
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    times = []
    for _ in range(rounds):
        process = subprocess.Popen(prefix + [program, "--close-after-load", directory, "exit"],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        out, _ = process.communicate()
        ended = time.time_ns()
        if process.returncode != 0:
            sys.exit("window-benchmarks --close-after-load failed")
        closed = json.loads(out.decode().strip().splitlines()[-1])["closed_ns"]
        times.append((ended - closed) / 1e6)
    return statistics.median(times)


def floor_figures(build, prefix):
    """store-benchmarks' load of the 1,000,000-line Delivery file beside the
    machine's floor for it, in milliseconds (median of its repetitions)."""
    program = os.path.join(build, "bench", "store-benchmarks")
    if not os.path.exists(program):
        return None
    out = subprocess.run(prefix + [program, "--benchmark_filter=^(BM_LoadDelivery/1000000|"
                                   "BM_LoadFloor/1000000)/", "--benchmark_repetitions=5",
                                   "--benchmark_report_aggregates_only=true",
                                   "--benchmark_format=json"],
                         check=True, capture_output=True, text=True).stdout
    medians = {}
    for entry in json.loads(out)["benchmarks"]:
        if entry.get("aggregate_name") == "median":
            medians[entry["run_name"].split("/")[0]] = entry["real_time"]
    if "BM_LoadDelivery" not in medians or "BM_LoadFloor" not in medians:
        return None
    return medians["BM_LoadDelivery"], medians["BM_LoadFloor"]


def compare(build, anchors, data, lines, rounds, prefix, label, only):
    delivery = os.path.join(data["one"], "Delivery.txt")
    csv = os.path.join(data["one"], "Delivery.csv")  # Polars reads other names as CSV text
    contenders = {
        "project": [os.path.join(build, "bench", "compare-round"), data["one"], NEEDLE],
        "Polars": ["node", os.path.join(anchors, "polars-round.js"), csv, NEEDLE],
        "DuckDB": ["node", os.path.join(anchors, "duckdb-round.js"), delivery, NEEDLE],
        "pandas": ["/usr/bin/python3", os.path.join(anchors, "python_round.py"), "pandas",
                   delivery, NEEDLE],
        "sqlite": ["/usr/bin/python3", os.path.join(anchors, "python_round.py"), "sqlite",
                   delivery, NEEDLE],
    }
    for name in list(contenders):
        if only and name not in only and name not in ("project", "Polars"):
            del contenders[name]
    if data.get("six"):
        contenders["project, six files"] = [contenders["project"][0], data["six"], NEEDLE]
    window = os.path.join(build, "bench", "window-benchmarks")
    if os.path.exists(window):
        contenders["project, window"] = [window, "--first-load", data["one"]]
    results = {name: [] for name in contenders}
    for r in range(rounds):
        order = list(contenders)
        random.shuffle(order)
        for name in order:
            results[name].append(run_round(contenders[name], prefix))
        print(f"  [{label}] round {r + 1}/{rounds}: {', '.join(order)}", file=sys.stderr)

    reference = results["project"][0]
    for name, runs in results.items():
        if name in ("project, six files", "project, window"):
            continue
        for run in runs:
            for key in ("records", "cost_sum", "matches", "sorted"):
                if run[key] is not None and run[key] != reference[key]:
                    sys.exit(f"{name} disagrees on {key}: {run[key]} against the project's "
                             f"{reference[key]}")
    for name in ("project", "project, window"):
        for run in results.get(name, []):
            if run["records"] != lines:
                sys.exit(f"{name} loaded {run['records']} records of {lines}")

    def median(name, key):
        values = [run[key] for run in results[name] if run.get(key) is not None]
        return statistics.median(values) if values else None

    def paired(name, key):
        """The median over the rounds of name's figure over Polars' figure of
        the same round."""
        ratios = [run[key] / polars[key] for run, polars in zip(results[name], results["Polars"])
                  if run.get(key) is not None and polars.get(key)]
        return statistics.median(ratios) if ratios else None

    keys = ("load_ms", "sort_cost_ms", "sort_name_ms", "filter_ms", "bytes_per_record")
    figures = {name: {key: median(name, key) for key in keys} for name in results}
    for name in results:
        figures[name]["ratios"] = {key: paired(name, key) for key in keys[:4]}
    figures["project"].update(window_figures(build, lines, rounds, prefix))
    if "project, window" in figures:
        figures["project"]["window_load_ms"] = figures["project, window"]["load_ms"]
        figures["project"]["window_ratio"] = figures["project, window"]["ratios"]["load_ms"]
    figures["project"]["close_ms"] = close_figure(build, data["one"], min(rounds, 5), prefix)
    return figures, reference


def report(figures, reference, lines, file_bytes, six_bytes, peak, label, floor):
    names = [n for n in ["project", "Polars", "DuckDB", "pandas", "sqlite"] if n in figures]
    print()
    print(f"{lines:,} Delivery lines ({file_bytes / 1e6:.0f} MB), {label}; "
          f"{reference['records']:,} records, cost sum {reference['cost_sum']:,}, "
          f"{reference['matches']:,} matches of «{NEEDLE}» in every contender")
    print(f"  {'median':<30}" + "".join(f"{n:>10}" for n in names))

    def cell(value, unit):
        return f"{'-' if value is None else format(value, unit):>10}"

    for key, caption, unit in (("load_ms", "load, in process (ms)", ".0f"),
                               ("bytes_per_record", "resident bytes per record", ".1f"),
                               ("sort_cost_ms", "sort by cost (ms)", ".0f"),
                               ("sort_name_ms", "sort by name (ms)", ".0f"),
                               ("filter_ms", "case-insensitive filter (ms)", ".0f")):
        print(f"  {caption:<30}" + "".join(cell(figures[n][key], unit) for n in names))
    project = figures["project"]
    polars = figures["Polars"]
    print("  / Polars, pair by pair (median of the rounds' ratios):")
    for name in names[:1] + names[2:]:
        print(f"    {name:<8}" + ", ".join(
            f"{key.removesuffix('_ms').replace('_', ' ')} {figures[name]['ratios'][key]:.2f}"
            for key in ("load_ms", "sort_cost_ms", "sort_name_ms", "filter_ms")
            if figures[name]["ratios"][key] is not None))
    if project.get("window_ratio") is not None:
        print(f"    window's load command {project['window_ratio']:.2f} "
              f"({project['window_load_ms']:.0f} ms)")

    goals = []

    def goal(what, value, met):
        goals.append((what, value, "-" if met is None else ("yes" if met else "no")))

    window = project.get("window_ratio")
    window_goal = 0.9 if lines <= 1000000 else 0.7
    if window is not None:
        goal(f"window's load command <= {window_goal} x Polars readCSV", f"{window:.2f} x",
             window <= window_goal)
    store = project["ratios"]["load_ms"]
    goal("store load <= 0.7 x Polars readCSV", f"{store:.2f} x",
         store <= 0.7 if lines <= 1000000 else None)
    if floor is not None:
        parse, machine = floor
        goal("parse <= 1.5 x the machine's floor", f"{parse:.0f} / {machine:.0f} ms",
             parse <= 1.5 * machine)
    close = project.get("close_ms")
    if close is not None:
        goal("close after the load <= 50 ms", f"{close:.1f} ms",
             close <= 50 if lines >= 10000000 else None)
    goal("sort by cost <= Polars argSort",
         f"{project['sort_cost_ms']:.0f} / {polars['sort_cost_ms']:.0f} ms",
         project["sort_cost_ms"] <= polars["sort_cost_ms"])
    if "DuckDB" in figures:
        duck = figures["DuckDB"]["sort_name_ms"]
        goal("sort by name >= 2 x faster than DuckDB COLLATE ru",
             f"{duck / project['sort_name_ms']:.1f} x", duck >= 2 * project["sort_name_ms"])
    goal("sort by name <= Polars byte-order argSort",
         f"{project['sort_name_ms']:.0f} / {polars['sort_name_ms']:.0f} ms",
         project["sort_name_ms"] <= polars["sort_name_ms"])
    goal("filter <= Polars lower-case contains",
         f"{project['filter_ms']:.0f} / {polars['filter_ms']:.0f} ms",
         project["filter_ms"] <= polars["filter_ms"])
    if "button_ms" in project:
        # Beside each, what Qt's QTableView alone takes to list as many rows
        # of a model that only counts them: the grid is one, so the button
        # cannot go below it.
        goal("category button < 10 ms", f"{project['button_ms']:.1f} ms"
             f" (Qt's view {project['qt_view_ms']:.1f}, {project['button_ratio']:.2f} x)",
             project["button_ms"] < 10)
        goal("  again, near Qt's view", f"{project['button_again_ms']:.1f} ms"
             f" (Qt's view {project['qt_view_again_ms']:.1f}, "
             f"{project['button_again_ratio']:.2f} x)", project["button_again_ratio"] <= 1.2)
        goal("  and adds < 1 MiB", f"{project['button_mib']:.1f} MiB"
             f" (Qt's view {project['qt_view_mib']:.1f})", project["button_mib"] < 1)
    if peak is not None:
        # The program's own memory; the file's pages it reads through a
        # mapping are the page cache's (shown beside it).
        own, mapped = peak
        goal("load's peak <= records + 0.1 x file",
             f"+{own:.2f} x file (mapped {mapped:.2f})", own <= 0.1)
    six = figures.get("project, six files", {}).get("load_ms")
    if six is not None:
        one_rate = file_bytes / project["load_ms"]
        six_rate = six_bytes / six
        goal("six files at the MB/s of one", f"{six_rate / 1e3:.0f} / {one_rate / 1e3:.0f} MB/s",
             six_rate >= 0.9 * one_rate)
    goal("bytes per record <= 180", f"{project['bytes_per_record']:.1f} B",
         project["bytes_per_record"] <= 180)
    width = max(len(g[0]) for g in goals)
    print("  goals:")
    for what, value, met in goals:
        print(f"    {what:<{width}}  {value:>22}  {met}")


def main():
    args = sys.argv[1:]
    if flag(args, "--store-benchmarks"):
        os.execv(sys.executable, [sys.executable, os.path.join(HERE, "store_goals.py")] + args)
    rounds = int(option(args, "--rounds", "5"))
    cores = option(args, "--cores", "both")
    two_cpus = option(args, "--two-cpus", "0,1")
    ten = flag(args, "--ten-million")
    only = [n for n in option(args, "--only", "").split(",") if n]
    quick = flag(args, "--quick")
    build = os.path.abspath(args[0] if args else os.path.join(HERE, "..", "build-bench"))
    for program in ("generate-sample-files", "compare-round", "load-memory"):
        if not os.path.exists(os.path.join(build, "bench", program)):
            sys.exit(f"{program} is missing: configure {build} with -DAPPLIANCE_BUILD_BENCH=ON "
                     "and build it first")
    anchors = install_anchors(build)
    lines = option(args, "--lines", "")
    sizes = [10000] if quick else [1000000] + ([10000000] if ten else [])
    if lines:
        sizes = [int(lines)]
    passes = {"all": [("all cores", [])],
              "two": [(f"taskset -c {two_cpus}", ["taskset", "-c", two_cpus])]}
    passes["both"] = passes["all"] + passes["two"]
    model = ""
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    print(f"{time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}; {model}, {os.cpu_count()} "
          f"cores, {os.sysconf('SC_PHYS_PAGES') * os.sysconf('SC_PAGE_SIZE') / 2**30:.0f} GiB; "
          f"load average {os.getloadavg()[0]:.1f} at the start")
    sys.stdout.flush()

    generator = os.path.join(build, "bench", "generate-sample-files")
    for lines in sizes:
        with tempfile.TemporaryDirectory() as scratch:
            data = {"one": os.path.join(scratch, "one")}
            subprocess.run([generator, data["one"], str(lines), "--delivery-only"], check=True)
            os.symlink("Delivery.txt", os.path.join(data["one"], "Delivery.csv"))
            file_bytes = os.path.getsize(os.path.join(data["one"], "Delivery.txt"))
            six_bytes = 0
            if lines <= 1000000:  # six times ten million records would not fit many machines
                data["six"] = os.path.join(scratch, "six")
                subprocess.run([generator, data["six"], str(lines)], check=True)
                six_bytes = sum(os.path.getsize(os.path.join(data["six"], f))
                                for f in os.listdir(data["six"]))
            for label, prefix in passes[cores]:
                out = subprocess.run(prefix + [os.path.join(build, "bench", "load-memory"),
                                               data["one"]], check=True, capture_output=True,
                                     text=True).stdout
                memory = {k: float(v) for k, v in (p.split("=") for p in out.split())}
                peak = (memory["own_peak_over_file"], memory["mapped_peak_over_file"])
                figures, reference = compare(build, anchors, data, lines, rounds, prefix, label,
                                             only)
                floor = floor_figures(build, prefix) if lines == 1000000 else None
                report(figures, reference, lines, file_bytes, six_bytes, peak, label, floor)
                sys.stdout.flush()
    print(f"\nload average {os.getloadavg()[0]:.1f} at the end")


if __name__ == "__main__":
    main()
