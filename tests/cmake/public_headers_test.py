#!/usr/bin/env python3
"""Every public header compiles alone, clean under -Wall -Wextra -pedantic -Werror, as C99,
C11, C++11 and C++20; and after a system's own BOOL, TRUE, HWND and MSG and a host's
variables named like the enumerators (Connected, Binary, ProxyNone), once the host asks for
the prefixed names only (BVK_NO_SHORT_NAMES) — <X11/Xmd.h> itself too where it is installed.

Usage: public_headers_test.py INCLUDE_DIR C_COMPILER CXX_COMPILER
"""
import os
import subprocess
import sys
import tempfile

HEADERS = ["bvk/sftp.h", "bvkSFTP.h", "bvk/automation.h", "bvk/loop.h", "bvk/socket.h"]
STANDARDS = [("c", "c99"), ("c", "c11"), ("c++", "c++11"), ("c++", "c++20")]

# What another header of the system, or the host itself, already declares.
NEIGHBOURS = """typedef unsigned char BOOL; /* as <X11/Xmd.h> has it */
#define TRUE 1
#define FALSE 0
typedef struct { int handle; } HWND;
typedef struct { int message; } MSG;
static int S_OK = 0;
static int Connected, Binary, ProxyNone, encAny, ZoneUTC, typeFile;
"""

# The prefixed twins a host then uses.
TWINS = {
    "bvkSFTP.h": "static int twins(void) { return (int)bvk_Connected + (int)bvk_Binary + (int)bvk_ProxyNone + "
                 "(int)BVK_S_OK + BVK_TRUE + (int)sizeof(BVK_BOOL); }\n",
    "bvk/loop.h": "static int twins(void) { BVK_MSG m; BVK_HWND w = 0; m.hwnd = w; "
                  "return (int)m.message; }\n",
}


def compile_unit(compiler, language, standard, text, include_dir, work):
    source = os.path.join(work, "unit." + ("c" if language == "c" else "cpp"))
    with open(source, "w", encoding="utf-8") as f:
        f.write(text)
    result = subprocess.run([compiler, "-x", language, f"-std={standard}", "-Wall", "-Wextra",
                             "-pedantic", "-Werror", "-Wno-unused-function",
                             "-Wno-unused-variable", "-fsyntax-only", "-I", include_dir,
                             source], capture_output=True, text=True, timeout=120)
    return result.returncode == 0, result.stdout + result.stderr


def main():
    include_dir, cc, cxx = sys.argv[1], sys.argv[2], sys.argv[3]
    xmd = os.path.exists("/usr/include/X11/Xmd.h")
    failures = []
    with tempfile.TemporaryDirectory(prefix="bvk-headers-") as work:
        for header in HEADERS:
            for language, standard in STANDARDS:
                compiler = cc if language == "c" else cxx
                units = {"alone": f"#include <{header}>\n",
                         "after the neighbours": "#define BVK_NO_SHORT_NAMES\n" + NEIGHBOURS +
                         f"#include <{header}>\n" + TWINS.get(header, "")}
                if xmd:
                    units["after X11/Xmd.h"] = ("#define BVK_NO_SHORT_NAMES\n"
                                                f"#include <X11/Xmd.h>\n#include <{header}>\n")
                for what, text in units.items():
                    ok, output = compile_unit(compiler, language, standard, text, include_dir,
                                              work)
                    if not ok:
                        failures.append(f"{header}, {standard}, {what}:\n{output[:3000]}")
    for failure in failures:
        print(failure)
    print(f"{len(HEADERS)} headers, {len(STANDARDS)} standards, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
