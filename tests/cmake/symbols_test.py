#!/usr/bin/env python3
"""The shared libraries export exactly what their public headers declare BVK_API.

Usage: symbols_test.py INCLUDE_DIR LIBRARY=HEADER[,HEADER...] ...

For each library, the defined dynamic symbols (nm -D) are compared with the names that the
listed headers mark BVK_API: a leaked internal name and a documented name that is not exported
both fail.
"""
import re
import subprocess
import sys


def documented(include_dir, headers):
    names = set()
    for header in headers:
        text = open(f"{include_dir}/{header}", encoding="utf-8").read()
        text = re.sub(r"^\s*#.*$", "", text, flags=re.M)  # the macro's own definition
        text = re.sub(r"//.*$", "", text, flags=re.M)
        # Declarations may run over several lines: take each BVK_API up to its ';'.
        for declaration in re.findall(r"\bBVK_API\b([^;]*);", text):
            declaration = declaration.split("(")[0]
            names.add(re.findall(r"[A-Za-z_][A-Za-z0-9_]*", declaration)[-1])
    return names


# What a sanitizer build adds beside every exported global (AddressSanitizer's one-definition
# markers); they are the instrumentation's, not the library's.
SANITIZER_PREFIXES = ("__odr_asan", "__asan", "__ubsan", "__lsan", "__sanitizer", "__sancov")


def exported(library):
    output = subprocess.run(["nm", "-D", "--defined-only", library], check=True,
                            capture_output=True, text=True).stdout
    names = {line.split()[-1] for line in output.splitlines() if line.strip()}
    return {name for name in names if not name.startswith(SANITIZER_PREFIXES)}


def main():
    include_dir = sys.argv[1]
    failures = 0
    for spec in sys.argv[2:]:
        library, headers = spec.split("=", 1)
        want = documented(include_dir, headers.split(","))
        have = exported(library)
        leaked = sorted(have - want)
        missing = sorted(want - have)
        print(f"{library}: {len(have)} exported, {len(want)} documented")
        if leaked:
            print("  exported but not documented: " + " ".join(leaked))
        if missing:
            print("  documented but not exported: " + " ".join(missing))
        if leaked or missing or not want:
            failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
