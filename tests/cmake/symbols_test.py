#!/usr/bin/env python3
"""The shared libraries export exactly what their public headers declare BVK_API (or
BVK_SFTP_API), each name under the library's own symbol version.

Usage: symbols_test.py INCLUDE_DIR LIBRARY=HEADER[,HEADER...] ...

For each library, the defined dynamic symbols (nm -D) are compared with the names that the
listed headers mark: a leaked internal name and a documented name that is not exported both
fail, and so does an exported name without the library's version (libbvkSFTP.so.3 exports
under BVKSFTP_3, libbvkplatform.so.3 under BVKPLATFORM_3), since an unversioned name could be
taken over by another library's definition of the same name.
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
        for declaration in re.findall(r"\bBVK(?:_SFTP)?_API\b([^;]*);", text):
            declaration = declaration.split("(")[0]
            names.add(re.findall(r"[A-Za-z_][A-Za-z0-9_]*", declaration)[-1])
    return names


# What a sanitizer build adds beside every exported global (AddressSanitizer's one-definition
# markers); they are the instrumentation's, not the library's.
SANITIZER_PREFIXES = ("__odr_asan", "__asan", "__ubsan", "__lsan", "__sanitizer", "__sancov")


def exported(library):
    """Name -> version of each defined dynamic symbol ("" for none); the version nodes
    themselves are left out."""
    output = subprocess.run(["nm", "-D", "--defined-only", "--with-symbol-versions", library],
                            check=True, capture_output=True, text=True).stdout
    symbols = {}
    for line in output.splitlines():
        fields = line.split()
        if not fields:
            continue
        name, _, version = fields[-1].partition("@")
        version = version.lstrip("@")
        if fields[-2] == "A" and re.fullmatch(r"[A-Z][A-Z0-9]*_\d+", name):
            continue  # the version's own symbol
        if not name.startswith(SANITIZER_PREFIXES):
            symbols[name] = version
    return symbols


def version_of(library):
    """BVKSFTP_3 for .../libbvkSFTP.so.3.2.0."""
    match = re.search(r"lib(\w+)\.so\.(\d+)", library)
    return f"{match.group(1).upper()}_{match.group(2)}" if match else ""


def main():
    include_dir = sys.argv[1]
    failures = 0
    for spec in sys.argv[2:]:
        library, headers = spec.split("=", 1)
        want = documented(include_dir, headers.split(","))
        symbols = exported(library)
        have = set(symbols)
        leaked = sorted(have - want)
        missing = sorted(want - have)
        expected_version = version_of(library)
        unversioned = sorted(n for n, v in symbols.items() if v != expected_version)
        print(f"{library}: {len(have)} exported, {len(want)} documented, "
              f"version {expected_version}")
        if leaked:
            print("  exported but not documented: " + " ".join(leaked))
        if missing:
            print("  documented but not exported: " + " ".join(missing))
        if unversioned:
            print(f"  not under {expected_version}: " +
                  " ".join(f"{n}@{symbols[n]}" for n in unversioned))
        if leaked or missing or unversioned or not want or not expected_version:
            failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
