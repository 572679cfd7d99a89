#!/usr/bin/env python3
"""Installs the build into a temporary prefix and builds programs of someone else's against it,
as the README tells a new user: a C and a C++ host through find_package(bvkSFTP), the same two
through pkg-config, and the installed bvksftp, which must load the installed module.

Usage: install_test.py BUILD_DIR SOURCE_DIR C_COMPILER CXX_COMPILER
"""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

TIMEOUT = 240  # seconds for any one step


def run(argv, **kwargs):
    print("+ " + " ".join(str(a) for a in argv), flush=True)
    result = subprocess.run([str(a) for a in argv], capture_output=True, text=True,
                            timeout=TIMEOUT, **kwargs)
    if result.returncode != 0:
        print(result.stdout + result.stderr)
        raise SystemExit(f"failed with status {result.returncode}")
    return result.stdout


def check_host(program):
    """A consumer creates the component, reads back a property and reports a refused
    connection (nothing listens on port 1) with the component's error number."""
    output = run([program, "1"])
    for expected in ("Hostname 127.0.0.1", "Connect is DISPID 1", "failed, error 10061"):
        if expected not in output:
            raise SystemExit(f"{program}: '{expected}' missing from:\n{output}")


def check_native(program):
    """A consumer of the native interface reports a refused connection, blocking and started,
    with its number and text; under valgrind when it is installed, which must find no error and
    no leak."""
    argv = [program, "1"]
    if shutil.which("valgrind"):
        argv = ["valgrind", "-q", "--error-exitcode=9", "--leak-check=full",
                "--errors-for-leak-kinds=definite", *argv]
    output = run(argv)
    expected = ["native version 3.", "native connect failed, error 10061: "]
    if pathlib.Path(program).name.endswith("native_c"):
        expected.append("native started connect ended, error 10061")
    for text in expected:
        if text not in output:
            raise SystemExit(f"{program}: '{text}' missing from:\n{output}")


def main():
    build, source, cc, cxx = (pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]),
                              sys.argv[3], sys.argv[4])
    consumer = source / "tests/cmake/consumer"
    work = pathlib.Path(tempfile.mkdtemp(prefix="bvk-install-"))
    try:
        prefix = work / "prefix"
        run(["cmake", "--install", build, "--prefix", prefix])
        for installed in ("include/bvkSFTP.h", "include/bvk/automation.h", "include/bvk/loop.h",
                          "lib/libbvkSFTP.so.3", "lib/libbvkplatform.so.3", "lib/libbvkSFTP.so",
                          "lib/pkgconfig/bvksftp.pc", "lib/pkgconfig/bvkplatform.pc",
                          "lib/cmake/bvkSFTP/bvkSFTPConfig.cmake", "bin/bvksftp",
                          "share/man/man1/bvksftp.1", "include/bvk/sftp.h",
                          "lib/cmake/bvkSFTP/LICENSE", "share/doc/bvkSFTP/LICENSE"):
            if not (prefix / installed).exists():
                raise SystemExit(f"not installed: {installed}")

        # find_package
        cmake_build = work / "cmake-build"
        run(["cmake", "-S", consumer, "-B", cmake_build, f"-DCMAKE_PREFIX_PATH={prefix}",
             f"-DCMAKE_C_COMPILER={cc}", f"-DCMAKE_CXX_COMPILER={cxx}"])
        run(["cmake", "--build", cmake_build])
        check_host(cmake_build / "consumer_c")
        check_host(cmake_build / "consumer_cpp")
        check_native(cmake_build / "native_c")
        check_native(cmake_build / "native_cpp")

        # pkg-config
        env = dict(os.environ, PKG_CONFIG_PATH=str(prefix / "lib/pkgconfig"))
        flags = run(["pkg-config", "--cflags", "--libs", "bvksftp"], env=env).split()
        libdir = run(["pkg-config", "--variable=libdir", "bvksftp"], env=env).strip()
        module = run(["pkg-config", "--variable=module", "bvksftp"], env=env).strip()
        if not pathlib.Path(module).exists():
            raise SystemExit(f"the module variable names no file: {module}")
        rpath = f"-Wl,-rpath,{libdir}"
        run([cc, "-std=c11", "-Wall", "-Wextra", "-Werror", "-pedantic", consumer / "consumer.c",
             "-o", work / "pc_c", *flags, rpath])
        run([cxx, "-std=c++17", "-Wall", "-Wextra", "-Werror", consumer / "consumer.cpp",
             "-o", work / "pc_cpp", *flags, rpath])
        check_host(work / "pc_c")
        check_host(work / "pc_cpp")
        if "License: MIT" not in (prefix / "lib/pkgconfig/bvksftp.pc").read_text():
            raise SystemExit("bvksftp.pc names no licence")
        for standard in ("c99", "c11"):
            run([cc, f"-std={standard}", "-Wall", "-Wextra", "-Werror", "-pedantic",
                 consumer / "native.c", "-o", work / "pc_native_c", *flags, rpath])
        check_native(work / "pc_native_c")
        for standard in ("c++11", "c++20"):
            run([cxx, f"-std={standard}", "-Wall", "-Wextra", "-Werror", "-pedantic",
                 consumer / "native.cpp", "-o", work / "pc_native_cpp", *flags, rpath])
        check_native(work / "pc_native_cpp")

        # The installed client loads the installed module, not the build's.
        result = subprocess.run([prefix / "bin/bvksftp", "-F", "/dev/null", "-P", "1",
                                 "x@127.0.0.1", "realpath", "."], capture_output=True, text=True,
                                timeout=TIMEOUT, env=dict(os.environ, LD_DEBUG="files",
                                                          BVKSFTP_PASSWORD="x"))
        loaded = [line for line in result.stderr.splitlines()
                  if "libbvkSFTP.so.3 [0];  dynamically loaded by" in line]
        if (len(loaded) != 1 or f"file={prefix}/" not in loaded[0]
                or "port 1: Connection refused" not in result.stdout + result.stderr):
            raise SystemExit("the installed bvksftp did not run the installed module:\n"
                             + result.stdout + result.stderr[-3000:])
        # FetchContent / add_subdirectory: configures without the tests and compiles a host
        # and the platform library (the module's own build is the same as the top level's).
        sub_build = work / "sub-build"
        run(["cmake", "-S", source / "tests/cmake/subproject", "-B", sub_build,
             f"-DBVK_SOURCE_DIR={source}", f"-DCMAKE_C_COMPILER={cc}",
             f"-DCMAKE_CXX_COMPILER={cxx}", "-G", "Ninja"])
        targets = run(["cmake", "--build", sub_build, "--target", "help"])
        if "tests_" in targets or "gtest" in targets or "transfer_bench" in targets:
            raise SystemExit("a subproject build has the library's tests or benchmarks")
        run(["cmake", "--build", sub_build, "--target", "bvkplatform",
             "CMakeFiles/consumer_cpp.dir/" + str(source / "tests/cmake/consumer/consumer.cpp.o").lstrip("/")])
        print("installed package: 8 consumers and the client passed; subproject configured")
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
