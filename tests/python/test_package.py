"""The Python package against the real component and a private sshd."""
import inspect
import os
import pathlib
import pydoc
import re
import subprocess
import sys

import pytest

import bvksftp


def connected(sshd, **extra):
    return bvksftp.Component(Hostname=sshd["host"], Port=sshd["port"], Login=sshd["login"],
                             Password=sshd["password"], Timeout=30, **extra)


def test_members_come_from_the_type_information():
    c = bvksftp.Component()
    names = dir(c)
    for name in ("Connect", "Hostname", "ListItem", "RequestsInFlight", "GetFileAt"):
        assert name in names
    assert c.Port == 22
    c.port = 2022  # names compare without regard to case
    assert c.Port == 2022
    assert c.ErrorText(30006) == "Cannot send/receive/list at this time, not connected."
    with pytest.raises(AttributeError):
        c.NoSuchMember


@pytest.mark.parametrize("action, code", [
    (lambda c: setattr(c, "Compression", 10), 30039),
    (lambda c: c.MakeDir("x"), 30006),
])
def test_a_failure_raises_error_with_number_and_text(action, code):
    c = bvksftp.Component(Blocking=True)
    with pytest.raises(bvksftp.Error) as failure:
        action(c)
    assert failure.value.code == code
    assert failure.value.text == c.ErrorText(code)
    assert str(code) in str(failure.value) and failure.value.text in str(failure.value)


def test_blocking_session(sshd, tmp_path):
    with connected(sshd, Blocking=True) as c:
        assert c.State == 3  # Connected
        assert c.RealPath(".") == str(sshd["root"])
        c.PutData("hello from python\n", "note.txt")
        assert c.GetData("note.txt") == "hello from python\n"
        local = tmp_path / "copy.txt"
        c.GetFile(str(local), "note.txt")
        assert local.read_text() == "hello from python\n"

        names = []
        c.on("AttributesData", lambda items: names.extend(item.Name for item in items))
        c.ListAttributes(".")
        assert "note.txt" in names

        with pytest.raises(bvksftp.Error) as failure:
            c.GetFile(str(tmp_path / "none"), "missing.txt")
        assert failure.value.code == 30018
        assert c.ServerErrorText != ""
    assert c.State == 0


def test_non_blocking_session_runs_from_the_loop(sshd):
    c = connected(sshd, Blocking=False)
    seen = []
    c.on("Connected", lambda code, text: seen.append(("Connected", code)))
    c.on("Done", lambda code, text: seen.append(("Done", code)))
    fingerprints = []

    def accept(fingerprint, accept):
        fingerprints.append(fingerprint)
        assert accept.value is True

    c.on("HostFingerprint", accept)
    c.Connect()
    assert bvksftp.run_until(lambda: seen, 30)
    assert seen == [("Connected", 0)]
    assert len(fingerprints) == 1 and fingerprints[0].count(":") == 15
    c.RealPath(".")  # returns at once; the answer is in ListItem at Done
    assert bvksftp.run_until(lambda: len(seen) == 2, 30)
    assert seen[1] == ("Done", 0)
    assert c.ListItem == str(sshd["root"])
    c.Disconnect()


def test_a_declined_host_key_ends_the_attempt(sshd):
    c = connected(sshd, Blocking=True)

    def decline(fingerprint, accept):
        accept.value = False

    c.on("HostFingerprint", decline)
    with pytest.raises(bvksftp.Error) as failure:
        c.Connect()
    assert failure.value.code == 30033


@pytest.mark.parametrize("example, arguments, expected", [
    ("list_and_fetch.py", ["example.txt"], ["example.txt", "example data"]),
    ("sftp_session.py", ["{local}/uploaded.txt"],
     ["sent 14 of 14", "uploaded.txt", "uploaded data", "as expected:"]),
    ("three_at_once.py", ["example.txt", "a.bin", "b.bin"],
     ["example.txt: 13 bytes", "a.bin: 5 bytes", "b.bin: 6 bytes"]),
])
def test_the_python_examples_run(sshd, give_to_account, tmp_path, example, arguments, expected):
    source = pathlib.Path(os.environ.get("BVK_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
    for name, data in (("example.txt", "example data\n"), ("a.bin", "aaaaa"), ("b.bin", "bbbbbb")):
        (sshd["root"] / name).write_text(data)
        give_to_account(sshd["root"] / name)
    (tmp_path / "uploaded.txt").write_text("uploaded data\n")
    env = dict(os.environ, BVKSFTP_HOST=sshd["host"], BVKSFTP_PORT=str(sshd["port"]),
               BVKSFTP_USER=sshd["login"], BVKSFTP_PASSWORD=sshd["password"],
               BVKSFTP_KNOWN_HOSTS=sshd["known_hosts"])
    result = subprocess.run([sys.executable, source / "examples/python" / example,
                             *[a.format(local=tmp_path) for a in arguments]], env=env,
                            capture_output=True, text=True, timeout=120, cwd=tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr
    for text in expected:
        assert text in result.stdout

def test_help_shows_each_members_arguments_and_text():
    c = bvksftp.Component()
    for member, arguments in [("GetFile", ["LocalFile", "RemoteFile"]),
                              ("Rename", ["NewRemotePath", "OldRemotePath"]),
                              ("GetDataAt", ["RemoteFile", "RemotePosLo", "RemotePosHi", "Size"])]:
        method = getattr(c, member)
        assert list(inspect.signature(method).parameters) == arguments
        assert method.__doc__ and "lambda" not in pydoc.render_doc(method)
    assert inspect.signature(c.GetFile).parameters["RemoteFile"].default is None  # optional
    assert type(c).Hostname.__doc__ == "Server name or address."
    assert "Hostname" in pydoc.render_doc(type(c))


def test_the_type_information_is_walked_once_per_type(sshd, monkeypatch):
    from bvksftp import _automation

    walked = []
    original = _automation.describe_object
    monkeypatch.setattr(_automation, "describe_object",
                        lambda pointer: walked.append(pointer) or original(pointer))
    first, second = bvksftp.Component(), bvksftp.Component()
    assert type(first) is type(second)
    for name in ("a.txt", "b.txt", "c.txt"):
        (sshd["root"] / name).write_text(name)
    with connected(sshd, Blocking=True, KnownHostsFile=sshd["known_hosts"],
                   HostKeyPolicy=bvksftp.HostKeyPolicyEnum.hostKeyStrict) as c:
        kinds = set()
        c.on("AttributesData", lambda items: kinds.update(type(i) for i in items))
        c.ListAttributes(".")
    assert len(kinds) == 1
    # The component's class was made before this test; the batch and its items: one walk each.
    assert len(walked) <= 2


def test_event_names_are_checked():
    c = bvksftp.Component()
    with pytest.raises(ValueError) as refused:
        c.on("Dnoe", print)
    assert "Done" in str(refused.value)
    c.on("done", print)  # names compare without regard to case
    assert "Done" in c._handlers


def test_a_handler_exception_is_raised_from_the_call_and_refuses(sshd):
    c = connected(sshd, Blocking=True)

    def broken(fingerprint, accept):
        raise LookupError("no such key in my list")

    c.on("HostFingerprint", broken)
    with pytest.raises(LookupError) as failure:
        c.Connect()
    # The key was refused, not accepted by default, and the component's own failure is kept.
    assert isinstance(failure.value.__context__, bvksftp.Error)
    assert failure.value.__context__.code == bvksftp.ErrorCode.Aborted
    assert c.State == bvksftp.StatesEnum.Disconnected
    c.on("HostFingerprint", lambda fingerprint, accept: None)
    c.Connect()  # nothing left over from the failed handler
    assert c.State == bvksftp.StatesEnum.Connected
    c.Disconnect()


def header_enumerations():
    source = pathlib.Path(os.environ.get("BVK_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
    text = (source / "include/bvkSFTP.h").read_text()
    return {name: dict((k, int(v)) for k, v in re.findall(r"(\w+)\s*=\s*(-?\d+)", body))
            for name, body in re.findall(r"typedef enum (\w+) \{(.*?)\} \w+;", text, re.S)}


def test_enumerations_and_error_numbers_match_the_header():
    header = header_enumerations()
    errors = header.pop("bvkSFTPErrors")
    for name, members in header.items():
        assert {m.name: m.value for m in getattr(bvksftp, name)} == members, name
    # Every number the package names is the header's; numbers added later pass through as ints.
    for member in bvksftp.ErrorCode:
        c_name = "bvkErr" + ("None" if member.name == "NoError" else member.name)
        assert errors.get(c_name) == member.value, c_name
        assert getattr(bvksftp, c_name) == member.value
