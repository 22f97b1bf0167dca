#!/usr/bin/env python3
"""Prints, for a shell to eval, what a test preset of CMakePresets.json sets:
its environment as export lines and its label filter and timeout as the
ctest_args array. CTest 3.25 runs a test preset only in its configure
preset's build directory, so the scripts that take another build directory
(SANITIZE_BUILD_DIR, TSAN_BUILD_DIR) run ctest --test-dir with these instead
of repeating them. Usage: eval "$(scripts/test-preset.py NAME)"
"""
import json
import os
import shlex
import sys

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
with open(os.path.join(root, "CMakePresets.json"), encoding="utf-8") as f:
    presets = {p["name"]: p for p in json.load(f)["testPresets"]}


def resolved(name):
    preset = presets[name]
    parents = preset.get("inherits", [])
    merged = {}
    for parent in [parents] if isinstance(parents, str) else parents:
        merged.update(resolved(parent))
    for key, value in preset.items():
        if isinstance(value, dict) and isinstance(merged.get(key), dict):
            merged[key] = {**merged[key], **value}
        else:
            merged[key] = value
    return merged


preset = resolved(sys.argv[1])
for key, value in preset.get("environment", {}).items():
    print(f"export {key}={shlex.quote(value.replace('${sourceDir}', root))}")
# A selection that finds no test is a broken selection, not a pass.
args = ["--no-tests=error"]
filters = preset.get("filter", {})
if "label" in filters.get("include", {}):
    args += ["-L", filters["include"]["label"]]
if "label" in filters.get("exclude", {}):
    args += ["-LE", filters["exclude"]["label"]]
if preset.get("output", {}).get("outputOnFailure"):
    args.append("--output-on-failure")
if "timeout" in preset.get("execution", {}):
    args += ["--timeout", str(preset["execution"]["timeout"])]
print("ctest_args=(" + " ".join(shlex.quote(a) for a in args) + ")")
