"""The private sshd for the Python tests: started once per session by bvk_private_sshd (the
C++ fixture the other tests use) and stopped by closing its standard input."""
import os
import pathlib
import select
import subprocess

import pytest


@pytest.fixture
def give_to_account(sshd):
    """Files a test puts into the server's folder must belong to the account the server runs
    for: give_to_account(path, ...)."""
    owner = sshd["root"].stat()

    def give(*paths):
        for path in paths:
            os.chown(path, owner.st_uid, owner.st_gid)

    return give


@pytest.fixture
def session_args(sshd):
    """What bvksftp.connect needs for the private sshd, its host keys listed."""
    return dict(hostname=sshd["host"], port=sshd["port"], username=sshd["login"],
                password=sshd["password"], known_hosts=sshd["known_hosts"])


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
    host, port, login, password, root, known_hosts, client_key = line.split()
    yield {"host": host, "port": int(port), "login": login, "password": password,
           "root": pathlib.Path(root), "known_hosts": known_hosts, "client_key": client_key}
    process.stdin.close()
    try:
        process.wait(timeout=30)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(timeout=30)
