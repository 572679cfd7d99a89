"""The private sshd for the Python tests: started once per session by bvk_private_sshd (the
C++ fixture the other tests use) and stopped by closing its standard input."""
import os
import pathlib
import select
import subprocess

import pytest


@pytest.fixture(scope="session")
def sshd():
    program = os.environ.get("BVK_PRIVATE_SSHD")
    if not program:
        program = str(pathlib.Path(__file__).resolve().parents[2] / "build/tests/bvk_private_sshd")
    process = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               text=True)
    ready, _, _ = select.select([process.stdout], [], [], 60)
    line = process.stdout.readline() if ready else ""
    if not line:
        process.kill()
        process.wait(timeout=30)
        pytest.fail("the private sshd did not start")
    host, port, login, password, root = line.split()
    yield {"host": host, "port": int(port), "login": login, "password": password,
           "root": pathlib.Path(root)}
    process.stdin.close()
    try:
        process.wait(timeout=30)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(timeout=30)
