#!/usr/bin/env python3
"""The public headers agree with the code behind them.

- The C declarations of every interface match the C++ ones slot for slot
  (scripts/gen-c-interfaces --check), and the reference and the type information's
  documentation strings match the header's comments (scripts/gen-reference --check).
- Every number in the component's error table has a named constant: bvkErr* in bvkSFTP.h or
  BVK_WSA* in bvk/socket.h; and every bvkErr* constant is a number of the table.

Usage: header_test.py SOURCE_DIR
"""
import re
import subprocess
import sys


def main():
    root = sys.argv[1]
    failures = []
    for script in ("gen-c-interfaces", "gen-reference"):
        check = subprocess.run([sys.executable, f"{root}/scripts/{script}", "--check"],
                               capture_output=True, text=True)
        if check.returncode != 0:
            failures.append(check.stdout + check.stderr)

    table_text = open(f"{root}/component/errors.cpp", encoding="utf-8").read()
    table = {int(c) for c in re.findall(r"^\s*\{(-?\d+), \"", table_text, re.M)}
    table.add(-1)  # the table's end, written with its name
    header = open(f"{root}/include/bvkSFTP.h", encoding="utf-8").read()
    named = {int(v) for v in re.findall(r"^\s*bvkErr\w+\s*=\s*(-?\d+),", header, re.M)}
    socket = open(f"{root}/include/bvk/socket.h", encoding="utf-8").read()
    named_sockets = {int(v) for v in re.findall(r"^#define BVK_WSA\w+ (\d+)", socket, re.M)}
    unnamed = sorted(table - named - named_sockets)
    if unnamed:
        failures.append("error numbers without a named constant in include/bvkSFTP.h: "
                        + " ".join(map(str, unnamed)))
    # 33000 stands for "33000 + the server's reason"; every other name is a number of the table.
    unknown = sorted(named - table - {33000})
    if unknown:
        failures.append("bvkErr constants the error table lacks: " + " ".join(map(str, unknown)))
    for failure in failures:
        print(failure)
    print(f"{len(table)} error numbers, {len(named)} bvkErr constants")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
