#!/usr/bin/env bash
# Static analysis of every C++ folder: clang-tidy with the checks of .clang-tidy on every
# translation unit of src, wire, hostrt, proc, engine, engines, zvhost, bench, tests, fuzz
# and demo (and, through them, the project's headers), with the compile commands of two
# configured trees: the preset "tidy" (BUILD-TIDY: everything of the native build) and the
# preset "fuzz" (BUILD-FUZZ: the fuzz targets, which only clang builds). Nothing is
# compiled. The units run in parallel, one clang-tidy each; any finding fails.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
zv_need "${ZV_BUILD_PACKAGES[@]}" clang-14 clang-tidy-14
zv_need "${ZV_LV2_PACKAGES[@]}" || echo "SKIPPED: the LV2 engine's sources (packages above not installable)"
jobs=$(nproc 2>/dev/null || echo 2)

cmake --preset tidy >/dev/null
cmake --preset fuzz >/dev/null

# One compile command per source: the suites share their support files, which the tree
# compiles once per suite, and clang-tidy would analyze each file once per command.
python3 - BUILD-TIDY/once <<'PY'
import json, os, sys
folders = ("src", "wire", "hostrt", "proc", "engine", "engines", "zvhost", "bench", "tests",
           "fuzz", "demo")
root, out = os.getcwd(), sys.argv[1]
seen, units = set(), []
for tree, only in (("BUILD-TIDY", None), ("BUILD-FUZZ", "fuzz")):
    for cmd in json.load(open(os.path.join(tree, "compile_commands.json"))):
        path = os.path.normpath(os.path.join(cmd["directory"], cmd["file"]))
        rel = os.path.relpath(path, root)
        top = rel.split(os.sep)[0]
        if top in folders and (only is None or top == only) and path not in seen:
            seen.add(path)
            units.append(cmd)
os.makedirs(out, exist_ok=True)
with open(os.path.join(out, "compile_commands.json"), "w") as f:
    json.dump(units, f, indent=1)
with open(os.path.join(out, "sources.txt"), "w") as f:
    f.write("".join(os.path.relpath(os.path.join(u["directory"], u["file"]), root) + "\n"
                    for u in units))
PY

status=0
start=$(date +%s)
xargs -P "$jobs" -I{} clang-tidy-14 -p BUILD-TIDY/once --quiet {} <BUILD-TIDY/once/sources.txt \
    >BUILD-TIDY/tidy.log 2>&1 || status=1
grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter|^Error while processing' \
    BUILD-TIDY/tidy.log || true
units=$(wc -l <BUILD-TIDY/once/sources.txt)
if [ "$status" -ne 0 ]; then
    echo "tidy: findings above" >&2
    exit 1
fi
echo "tidy: $units translation units clean in $(($(date +%s) - start)) s"
