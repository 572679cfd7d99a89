"""The SFTP client (bvksftp.connect) against the private sshd: a session written for paramiko,
host-key checking, the exceptions, attributes beyond 32 bits, raw file access."""
import errno
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

import bvksftp

HERE = pathlib.Path(__file__).resolve().parent
GiB = 1 << 30


def remote_folder(sshd, give_to_account, name):
    folder = sshd["root"] / name
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir()
    give_to_account(folder)
    return folder


def run_session(sshd, script, local, remote):
    result = subprocess.run(
        [sys.executable, str(script), sshd["host"], str(sshd["port"]), sshd["login"],
         sshd["password"], sshd["known_hosts"], str(local), remote],
        capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr
    return result.stdout.splitlines()


def test_a_paramiko_session_runs_with_only_its_import_changed(sshd, give_to_account, tmp_path):
    original = (HERE / "paramiko_session.py").read_text()
    assert original.count("\nimport paramiko\n") == 1
    changed = tmp_path / "bvksftp_session.py"
    changed.write_text(original.replace("\nimport paramiko\n", "\nimport bvksftp as paramiko\n"))
    (tmp_path / "ours").mkdir()
    ours = run_session(sshd, changed, tmp_path / "ours",
                       remote_folder(sshd, give_to_account, "ours").name)
    assert ours[-1] == "done"
    assert "missing: no error" not in ours
    try:
        import paramiko  # noqa: F401  (the reference the session was written for)
    except ImportError:
        return
    (tmp_path / "theirs").mkdir()
    theirs = run_session(sshd, HERE / "paramiko_session.py", tmp_path / "theirs",
                         remote_folder(sshd, give_to_account, "theirs").name)
    assert ours == theirs


def write_known_hosts(path, sshd, which):
    host = f"[{sshd['host']}]:{sshd['port']}"
    listed = pathlib.Path(sshd["known_hosts"]).read_text()
    other_key = pathlib.Path(sshd["client_key"] + ".pub").read_text().split()[:2]
    path.write_text({"listed": listed, "empty": "",
                     "other key": f"{host} {' '.join(other_key)}\n"}[which])


@pytest.mark.parametrize("known_hosts, accept_new, connects", [
    ("listed", False, True),
    ("missing", False, False),
    ("empty", False, False),
    ("other key", False, False),
    ("empty", True, True),         # trust on first use, saved for the next connection
    ("missing", True, True),
    ("other key", True, False),    # a changed key is never accepted
])
def test_the_host_key_is_checked_against_known_hosts(sshd, tmp_path, known_hosts, accept_new,
                                                     connects):
    path = tmp_path / "known_hosts"
    if known_hosts != "missing":
        write_known_hosts(path, sshd, known_hosts)
    connect = lambda: bvksftp.connect(sshd["host"], sshd["port"], username=sshd["login"],  # noqa
                                      password=sshd["password"], known_hosts=path,
                                      accept_new_host_key=accept_new)
    if not connects:
        with pytest.raises(bvksftp.HostKeyError) as failure:
            connect()
        assert failure.value.code == bvksftp.ErrorCode.HostKeyVerification
        return
    connect().close()
    if accept_new:
        assert f"[{sshd['host']}]:{sshd['port']}" in path.read_text()
        bvksftp.connect(sshd["host"], sshd["port"], username=sshd["login"],
                        password=sshd["password"], known_hosts=path).close()


def test_without_known_hosts_the_users_file_decides(sshd, tmp_path, monkeypatch):
    monkeypatch.setenv("HOME", str(tmp_path))
    with pytest.raises(bvksftp.HostKeyError):
        bvksftp.connect(sshd["host"], sshd["port"], username=sshd["login"],
                        password=sshd["password"])
    (tmp_path / ".ssh").mkdir()
    shutil.copy(sshd["known_hosts"], tmp_path / ".ssh/known_hosts")
    bvksftp.connect(sshd["host"], sshd["port"], username=sshd["login"],
                    password=sshd["password"]).close()


def test_a_key_file_logs_in(sshd):
    with bvksftp.connect(sshd["host"], sshd["port"], username=sshd["login"],
                         key_filename=sshd["client_key"], known_hosts=sshd["known_hosts"]) as s:
        assert s.normalize(".") == str(sshd["root"])


@pytest.fixture
def sftp(session_args):
    with bvksftp.connect(**session_args) as client:
        yield client


@pytest.fixture
def locked(sshd):
    """A root-owned folder and file the account may not read."""
    folder = sshd["root"] / "locked"
    folder.mkdir(exist_ok=True)
    (folder / "inside").write_text("x")
    secret = sshd["root"] / "secret.txt"
    secret.write_text("secret")
    folder.chmod(0o700)
    secret.chmod(0o600)
    return folder, secret


@pytest.mark.parametrize("step, exception, number, server_code", [
    (lambda s, t: s.stat("missing"), FileNotFoundError, 30018, 2),
    (lambda s, t: s.lstat("missing"), FileNotFoundError, 30018, 2),
    (lambda s, t: s.get("missing", str(t / "x")), FileNotFoundError, 30018, 2),
    (lambda s, t: s.remove("missing"), FileNotFoundError, 30018, 2),
    (lambda s, t: s.rename("missing", "other"), FileNotFoundError, 30018, 2),
    (lambda s, t: s.open("missing"), FileNotFoundError, 30018, 2),
    (lambda s, t: s.listdir("missing"), FileNotFoundError, 30018, 2),
    (lambda s, t: s.put(str(t / "none"), "x"), FileNotFoundError, 30021, None),
    (lambda s, t: s.get("secret.txt", str(t / "x")), PermissionError, 30018, 3),
    (lambda s, t: s.open("secret.txt"), PermissionError, 30018, 3),
    (lambda s, t: s.listdir("locked"), PermissionError, 30018, 3),
    (lambda s, t: s.get(".", str(t / "x")), IsADirectoryError, 30019, None),
])
def test_failures_raise_the_matching_os_error(sftp, locked, tmp_path, step, exception, number,
                                              server_code):
    with pytest.raises(exception) as failure:
        step(sftp, tmp_path)
    e = failure.value
    assert isinstance(e, bvksftp.Error) and isinstance(e, OSError)
    assert (e.code, e.server_code) == (number, server_code)
    assert e.text and e.text in str(e)
    if exception is FileNotFoundError:
        assert e.errno == errno.ENOENT
    if server_code is not None:
        assert e.filename is not None and e.server_text


@pytest.mark.parametrize("size", [0, 3 * GiB, 5 * GiB + 7])
def test_attributes_carry_sizes_beyond_32_bits(sshd, give_to_account, sftp, size):
    path = sshd["root"] / f"sparse-{size}"
    with open(path, "wb") as f:
        f.truncate(size)
    give_to_account(path)
    os.utime(path, (1_600_000_000, 1_700_000_000))
    try:
        attributes = sftp.stat(path.name)
        assert (attributes.st_size, attributes.st_mtime, attributes.st_atime) == (
            size, 1_700_000_000, 1_600_000_000)
        assert attributes.st_uid == path.stat().st_uid
        assert attributes.to_stat_result().st_size == size
        listed = {e.filename: e for e in sftp.listdir_attr(".")}
        assert listed[path.name].st_size == size
        assert listed[path.name].st_mode == path.stat().st_mode
    finally:
        path.unlink()


def test_files_open_for_append_update_and_lines(sshd, sftp):
    with sftp.open("lines.txt", "w") as f:
        f.write("one\ntwo\n")
    with sftp.open("lines.txt", "a") as f:
        f.write("three\n")
    with sftp.open("lines.txt", "r+") as f:
        f.seek(4)
        f.write(b"TWO")
        assert f.tell() == 7
    with sftp.open("lines.txt") as f:
        assert list(f) == ["one\n", "TWO\n", "three\n"]
    with sftp.open("lines.txt", "rb") as f:
        f.seek(-6, os.SEEK_END)
        assert f.read() == b"three\n"
        assert f.read() == b""
    assert (sshd["root"] / "lines.txt").read_bytes() == b"one\nTWO\nthree\n"


def test_a_failing_progress_callback_ends_the_transfer_with_its_exception(sshd, give_to_account,
                                                                         sftp, tmp_path):
    big = sshd["root"] / "big.bin"
    big.write_bytes(os.urandom(4 << 20))
    give_to_account(big)

    class Enough(Exception):
        pass

    def stop(done, total):
        raise Enough(done)

    with pytest.raises(Enough):
        sftp.get("big.bin", tmp_path / "big.bin", callback=stop)


def test_names_that_are_not_utf8_round_trip(sshd, give_to_account, sftp, tmp_path):
    raw = sshd["root"].joinpath(os.fsdecode(b"caf\xe9.txt"))
    raw.write_bytes(b"latin-1 name\n")
    give_to_account(raw)
    name = next(n for n in sftp.listdir(".") if n.startswith("caf"))
    assert os.fsencode(name) == b"caf\xe9.txt"
    sftp.get(name, tmp_path / "copy")
    assert (tmp_path / "copy").read_bytes() == b"latin-1 name\n"
    sftp.remove(name)
    assert not raw.exists()
