#!/usr/bin/env python3
"""The README's C and C++ programs, built and run as a reader would: each ```c and ```cpp block
is compiled against the build's headers and libraries, pointed at a private sshd (its address,
port, account and password put in place of the README's 127.0.0.1, 2222, me and secret), and
must fetch notes.txt into copy.txt and end with status 0. The server's host key is in the
known_hosts file of a HOME of the test's own, as a user's would be.

Usage: readme_test.py SOURCE_DIR BUILD_DIR C_COMPILER CXX_COMPILER PRIVATE_SSHD
"""
import os
import pathlib
import re
import subprocess
import sys
import tempfile

TIMEOUT = 120


def run(argv, **kwargs):
    result = subprocess.run([str(a) for a in argv], capture_output=True, text=True,
                            timeout=TIMEOUT, **kwargs)
    if result.returncode != 0:
        raise SystemExit(f"{' '.join(map(str, argv))}: status {result.returncode}\n"
                         f"{result.stdout}{result.stderr}")
    return result.stdout


def main():
    source, build, cc, cxx, private_sshd = sys.argv[1:6]
    readme = pathlib.Path(source, "README.md").read_text(encoding="utf-8")
    blocks = re.findall(r"```(c|cpp)\n(.*?)```", readme, re.S)
    if not any(lang == "c" for lang, _ in blocks) or not any(lang == "cpp" for lang, _ in blocks):
        raise SystemExit("the README has no C or no C++ program")
    server = subprocess.Popen([private_sshd], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              text=True)
    try:
        fields = server.stdout.readline().split()
        if len(fields) < 5:
            raise SystemExit("the private sshd did not start")
        host, port, login, password, root = fields[:5]
        keys = run(["ssh-keyscan", "-p", port, "-t", "rsa,ed25519,ecdsa", host])
        with tempfile.TemporaryDirectory(prefix="bvk-readme-") as work:
            home = pathlib.Path(work, "home")
            (home / ".ssh").mkdir(parents=True)
            (home / ".ssh/known_hosts").write_text(keys)
            for index, (lang, text) in enumerate(blocks):
                text = (text.replace('"127.0.0.1"', f'"{host}"')
                        .replace("2222", port).replace('"me"', f'"{login}"')
                        .replace('"secret"', f'"{password}"'))
                unit = pathlib.Path(work, f"snippet{index}.{lang}")
                unit.write_text(text.replace('u"me"', f'u"{login}"')
                                .replace('u"secret"', f'u"{password}"'))
                program = pathlib.Path(work, f"snippet{index}")
                compiler, standard = (cc, "-std=c11") if lang == "c" else (cxx, "-std=c++17")
                run([compiler, standard, "-Wall", "-Wextra", "-Werror", "-I",
                     f"{source}/include", unit, "-o", program, f"-L{build}", "-lbvkSFTP",
                     "-lbvkplatform", f"-Wl,-rpath,{build}"])
                notes = f"notes of snippet {index}\n"
                pathlib.Path(root, "notes.txt").write_text(notes)
                os.chmod(pathlib.Path(root, "notes.txt"), 0o644)
                rundir = pathlib.Path(work, f"run{index}")
                rundir.mkdir()
                run([program], cwd=rundir, env=dict(os.environ, HOME=str(home)))
                copy = rundir / "copy.txt"
                if not copy.exists() or copy.read_text() != notes:
                    raise SystemExit(f"README {lang} program {index} did not fetch notes.txt")
                print(f"README {lang} program {index}: fetched notes.txt")
    finally:
        server.stdin.close()
        server.wait(timeout=30)
    return 0


if __name__ == "__main__":
    sys.exit(main())
