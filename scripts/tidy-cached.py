#!/usr/bin/env python3
"""Runs clang-tidy over the given sources, skipping each source that passed
before with the same content, the same headers and the same configuration.

Usage: scripts/tidy-cached.py BUILD_DIR SOURCE...

clang-tidy takes most of the style check's time, and nearly every run of
./test.sh checks sources that have not changed since the last one. A source's
key is a hash of everything its result depends on: clang-tidy's version, the
.clang-tidy file, the source's compile command and the content of the source
and of every header the build found it to include (Ninja's dependency log of
the build that compiled it, system headers included). Paths inside the source
tree enter the key relative to it, so that another clone of the same sources
hits the same entries. Only a clean result is remembered: a source with a
finding is analysed again at every run until it is fixed.

The entries are empty files in $APPLIANCE_TIDY_CACHE (default
~/.cache/appliance-records/clang-tidy); deleting the folder only costs time.
"""
import concurrent.futures
import hashlib
import json
import os
import subprocess
import sys

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
build = os.path.abspath(sys.argv[1])
sources = [os.path.join(root, s) for s in sys.argv[2:]]
cache = os.environ.get("APPLIANCE_TIDY_CACHE") or os.path.join(
    os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "appliance-records", "clang-tidy")
try:
    os.makedirs(cache, exist_ok=True)
except OSError:
    pass  # every source is then analysed, and nothing remembered


def relative(path):
    """A path as it enters a key: relative to the source tree when inside it."""
    path = os.path.normpath(os.path.join(build, path))
    return os.path.relpath(path, root) if path.startswith(root + os.sep) else path


def include_lists():
    """Each object file's headers, from the dependency log of Ninja's last build."""
    output = subprocess.run(["ninja", "-C", build, "-t", "deps"], check=True, capture_output=True,
                            text=True).stdout
    lists, current = {}, None
    for line in output.splitlines():
        if line and not line.startswith(" "):
            current = os.path.normpath(os.path.join(build, line.split(":", 1)[0]))
            lists[current] = []
        elif line.strip() and current:
            lists[current].append(line.strip())
    return lists


content_hashes = {}


def content_hash(path):
    absolute = os.path.normpath(os.path.join(build, path))
    if absolute not in content_hashes:
        try:
            with open(absolute, "rb") as f:
                content_hashes[absolute] = hashlib.sha256(f.read()).hexdigest()
        except OSError:
            content_hashes[absolute] = "missing"
    return content_hashes[absolute]


with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
    commands = {os.path.normpath(entry["file"]): entry for entry in json.load(f)}
headers = include_lists()
version = subprocess.run(["clang-tidy", "--version"], check=True, capture_output=True,
                         text=True).stdout
with open(os.path.join(root, ".clang-tidy"), "rb") as f:
    configuration = f.read()


def key(source):
    entry = commands[source]
    digest = hashlib.sha256()
    digest.update(version.encode())
    digest.update(configuration)
    # The command with the tree's own folder taken out, so that clones agree.
    digest.update(entry["command"].replace(root, "<root>").encode())
    digest.update(content_hash(source).encode())
    words = entry["command"].split()
    output = os.path.normpath(os.path.join(entry["directory"], words[words.index("-o") + 1]))
    included = headers.get(output)
    if included is None:
        # Not built yet: nothing is known of its headers, so never cached.
        return None
    for header in sorted(set(included)):
        digest.update(f"{relative(header)}={content_hash(header)}\n".encode())
    return digest.hexdigest()


def check(source):
    """Returns (source, findings or None)."""
    entry_key = key(source)
    marker = os.path.join(cache, entry_key) if entry_key else None
    if marker and os.path.exists(marker):
        return source, "cached"
    result = subprocess.run(["clang-tidy", "-p", build, "--quiet", source], capture_output=True,
                            text=True)
    if result.returncode != 0:
        return source, result.stdout + result.stderr
    if marker:
        try:
            open(marker, "w").close()
        except OSError:
            pass  # a cache that cannot be written (a full disk) only costs time
    return source, None


failed = cached = 0
with concurrent.futures.ThreadPoolExecutor(max_workers=len(os.sched_getaffinity(0))) as pool:
    for source, findings in pool.map(check, sources):
        if findings == "cached":
            cached += 1
        elif findings is not None:
            failed += 1
            # clang-tidy's own count of suppressed warnings is noise here.
            print("\n".join(line for line in findings.splitlines()
                            if "warnings generated" not in line and "Suppressed" not in line
                            and "Use -header-filter" not in line))
print(f"clang-tidy: {len(sources) - cached} analysed, {cached} unchanged since a clean run")
sys.exit(1 if failed else 0)
