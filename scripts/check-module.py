#!/usr/bin/env python3
"""Checks a Windows build of the module the way the host will see it.

    check-module.py [--sdk DIR] [--standin-defs DIR] MODULE [OTHER_MODULE]

For every module: a PE32+ DLL whose only export is ext_main, with its own DllMain;
imports only from MaxAPI.dll, MaxAudio.dll and the system DLLs the host has beside
it (KERNEL32.dll, msvcrt.dll); every function imported from MaxAPI.dll or
MaxAudio.dll is one that DLL exports (by the SDK's import libraries with --sdk, else
by the stand-in's .def files in --standin-defs); no DllMain imported. Given two
modules (the stand-in build and the SDK build), both must import exactly the same
functions from the same DLLs. Prints one line per check; exits 1 at the first
failure, saying what is wrong.
"""
import argparse
import os
import re
import subprocess
import sys

HOST_DLLS = ("MaxAPI.dll", "MaxAudio.dll")
SYSTEM_DLLS = ("KERNEL32.dll", "msvcrt.dll")
SDK_LIBS = {"MaxAPI.dll": "c74support/max-includes/x64/MaxAPI.lib",
            "MaxAudio.dll": "c74support/msp-includes/x64/MaxAudio.lib"}
TOOL_PREFIX = os.environ.get("ZV_MINGW_PREFIX", "x86_64-w64-mingw32-")


def fail(text):
    print("FAIL: " + text, file=sys.stderr)
    sys.exit(1)


def run(tool, *args):
    try:
        return subprocess.run([TOOL_PREFIX + tool, *args], check=True, capture_output=True,
                              text=True).stdout
    except (OSError, subprocess.CalledProcessError) as e:
        fail(f"{TOOL_PREFIX}{tool} {' '.join(args)}: {e}")


def pe_info(path):
    """(is PE32+, [export names], {dll: set(functions)}) from objdump -p."""
    text = run("objdump", "-p", path)
    pe32plus = re.search(r"^Magic\s+020b\s+\(PE32\+\)", text, re.M) is not None
    exports, imports = [], {}
    dll, in_exports = None, False
    for line in text.splitlines():
        if line.startswith("[Ordinal/Name Pointer] Table"):
            in_exports = True
            continue
        if in_exports:
            m = re.match(r"\s+\[\s*\d+\]\s+(\S+)$", line)
            if m:
                exports.append(m.group(1))
                continue
            if not line.strip():
                in_exports = False
        m = re.match(r"\s+DLL Name: (\S+)", line)
        if m:
            dll = m.group(1)
            imports.setdefault(dll, set())
            continue
        if dll:
            m = re.match(r"\s+[0-9a-f]+\s+\d+\s+(\S+)$", line)
            if m:
                imports[dll].add(m.group(1))
            elif not line.strip():
                dll = None
    return pe32plus, exports, imports


def defined_symbols(path):
    return {l.split()[-1] for l in run("nm", path).splitlines() if re.match(r"\S+ T ", l)}


def sdk_exports(sdk):
    """{dll: names} from the SDK's import libraries (their __imp_ symbols)."""
    out = {}
    for dll, lib in SDK_LIBS.items():
        path = os.path.join(sdk, lib)
        if not os.path.isfile(path):
            fail(f"{path}: no such import library")
        out[dll] = {l.split()[-1][len("__imp_"):] for l in run("nm", path).splitlines()
                    if l.split() and l.split()[-1].startswith("__imp_")}
    return out


def def_exports(folder):
    """{dll: names} from the stand-in's MaxAPI.def and MaxAudio.def."""
    out = {}
    for dll in HOST_DLLS:
        path = os.path.join(folder, dll.replace(".dll", ".def"))
        names, in_exports = set(), False
        with open(path) as f:
            for line in f:
                line = line.split(";")[0].strip()
                if line == "EXPORTS":
                    in_exports = True
                elif in_exports and line:
                    names.add(line.split()[0])
        out[dll] = names
    return out


def check_module(path, allowed):
    if not os.path.isfile(path):
        fail(f"{path}: no such file")
    pe32plus, exports, imports = pe_info(path)
    if not pe32plus:
        fail(f"{path}: not a PE32+ (64-bit) image")
    if exports != ["ext_main"]:
        fail(f"{path}: exports {exports}, not ext_main alone")
    print(f"ok   {path}: PE32+ DLL exporting ext_main alone")
    if "DllMain" not in defined_symbols(path):
        fail(f"{path}: has no DllMain of its own")
    for dll, names in imports.items():
        if "DllMain" in names:
            fail(f"{path}: imports DllMain from {dll}")
    print(f"ok   {path}: its own DllMain, none imported")
    extra = sorted(set(imports) - set(HOST_DLLS) - set(SYSTEM_DLLS))
    if extra:
        fail(f"{path}: imports from {', '.join(extra)}, which the host does not have beside it")
    for dll in HOST_DLLS:
        if dll not in imports:
            fail(f"{path}: imports nothing from {dll}")
        unknown = sorted(imports[dll] - allowed[dll])
        if unknown:
            fail(f"{path}: imports {', '.join(unknown)} from {dll}, which does not export them")
    print(f"ok   {path}: imports only from {', '.join(sorted(imports))}, "
          f"{sum(len(imports[d]) for d in HOST_DLLS)} host functions, all exported there")
    return imports


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--sdk", help="the host's SDK folder (max-sdk-base)")
    ap.add_argument("--standin-defs", default=os.path.join(os.path.dirname(__file__), "..", "hostrt"),
                    help="folder of the stand-in MaxAPI.def and MaxAudio.def")
    ap.add_argument("modules", nargs="+")
    a = ap.parse_args()
    if len(a.modules) > 2:
        fail("give one or two modules")
    allowed = sdk_exports(a.sdk) if a.sdk else def_exports(a.standin_defs)
    seen = [check_module(m, allowed) for m in a.modules]
    if len(seen) == 2:
        if seen[0] != seen[1]:
            lines = []
            for dll in sorted(set(seen[0]) | set(seen[1])):
                x, y = seen[0].get(dll, set()), seen[1].get(dll, set())
                if x != y:
                    lines.append(f"{dll}: only in the first {sorted(x - y)}, only in the second {sorted(y - x)}")
            fail("the two builds import differently:\n  " + "\n  ".join(lines))
        print(f"ok   both builds import the same {sum(len(v) for v in seen[0].values())} functions from the same DLLs")


if __name__ == "__main__":
    main()
