"""The package as a user installs it: into a fresh virtual environment by pip (offline, no
packages beyond the environment's own) and by cmake --install; either way it loads the installed
library without any environment variable and runs a session."""
import os
import pathlib
import subprocess
import sys

import pytest

SOURCE = pathlib.Path(os.environ.get("BVK_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
BUILD = pathlib.Path(os.environ.get("BVK_BUILD_DIR", SOURCE / "build"))
TIMEOUT = 240  # seconds for any one step

SESSION = """
import sys, bvksftp
host, port, user, password, known_hosts = sys.argv[1:6]
print(bvksftp.module_path())
with bvksftp.connect(host, int(port), username=user, password=password,
                     known_hosts=known_hosts) as sftp:
    print(sftp.normalize("."))
"""


def run(argv, **kwargs):
    result = subprocess.run([str(a) for a in argv], capture_output=True, text=True,
                            timeout=TIMEOUT, **kwargs)
    assert result.returncode == 0, f"{argv}:\n{result.stdout}{result.stderr}"
    return result.stdout


def fresh_venv(path):
    result = subprocess.run([sys.executable, "-m", "venv", str(path)], capture_output=True,
                            text=True, timeout=TIMEOUT)
    if result.returncode != 0:
        pytest.skip(f"no virtual environments here: {result.stderr.strip()}")
    return path / "bin" / "python"


def clean_environment():
    return {k: v for k, v in os.environ.items()
            if k not in ("PYTHONPATH", "BVKSFTP_MODULE", "LD_LIBRARY_PATH")}


def run_session(python, sshd, cwd):
    output = run([python, "-c", SESSION, sshd["host"], sshd["port"], sshd["login"],
                  sshd["password"], sshd["known_hosts"]], env=clean_environment(), cwd=cwd)
    module, folder = output.splitlines()
    assert folder == str(sshd["root"])
    return pathlib.Path(module)


@pytest.fixture
def build_tree():
    if not (BUILD / "cmake_install.cmake").exists():
        pytest.skip("no build tree to install from")
    return BUILD


def test_pip_installs_the_package_into_a_fresh_venv(sshd, build_tree, tmp_path):
    prefix = tmp_path / "prefix"
    run(["cmake", "--install", build_tree, "--prefix", prefix])
    python = fresh_venv(tmp_path / "venv")
    run([python, "-m", "pip", "install", "--no-index", "--no-cache-dir",
         "--config-settings", f"libdir={prefix / 'lib'}", SOURCE / "python"],
        env=clean_environment())
    module = run_session(python, sshd, tmp_path)
    assert module.parent == prefix / "lib"
    shown = run([python, "-m", "pip", "show", "bvksftp"], env=clean_environment())
    assert "License: MIT" in shown
    site = pathlib.Path(run([python, "-c", "import bvksftp; print(bvksftp.__file__)"],
                            env=clean_environment(), cwd=tmp_path).strip()).parent
    assert (site / "py.typed").exists()
    assert not list((SOURCE / "python").glob("*.egg-info"))  # the source stays as it was


def test_cmake_installs_the_package_into_a_fresh_venv(sshd, build_tree, tmp_path):
    venv = tmp_path / "venv"
    python = fresh_venv(venv)
    run(["cmake", "--install", build_tree, "--prefix", venv])
    assert run_session(python, sshd, tmp_path).parent == venv / "lib"
    # A moved tree still finds its library, through the path relative to the package.
    moved = tmp_path / "moved"
    venv.rename(moved)
    site = next((moved / "lib").glob("python3*/site-packages"))
    output = run([sys.executable, "-c", "import bvksftp; print(bvksftp.module_path())"],
                 env=dict(clean_environment(), PYTHONPATH=str(site)), cwd=tmp_path)
    assert pathlib.Path(output.strip()).parent == moved / "lib"
