"""The SFTP client in the shape Python programs know: `connect()` gives an `SFTPClient`.

    with bvksftp.connect("example.net", username="me", key_filename="~/.ssh/id_ed25519") as sftp:
        sftp.put("report.pdf", "incoming/report.pdf")
        print(sftp.stat("incoming/report.pdf").st_size)
        with sftp.open("incoming/notes.txt", "w") as f:
            f.write("done\\n")

Paths are text; a remote name that is not UTF-8 arrives with its bytes as surrogates (as
os.fsdecode gives them) and goes back to the server unchanged. Transfers keep
DEFAULT_REQUESTS requests in flight of DEFAULT_BLOCK_SIZE bytes, as the command-line client does.

`SSHClient`, `RejectPolicy` and `AutoAddPolicy` give programs written against the usual
`client.connect(...); sftp = client.open_sftp()` sequence the same client.
"""
from __future__ import annotations

import ctypes
import getpass
import io
import os
import pathlib
import stat as _stat
import time
from typing import Any, Callable, Iterator, List, Optional, Sequence, Tuple, Union

from . import _automation as am
from .component import Component
from .constants import (AlgorithmPolicyEnum, AuthenticationsEnum, HostKeyPolicyEnum,
                        RemotePermissions, TimezonesEnum)
from .errors import Error

__all__ = ["connect", "SFTPClient", "SFTPAttributes", "SFTPFile", "SSHClient", "RejectPolicy",
           "AutoAddPolicy", "DEFAULT_REQUESTS", "DEFAULT_BLOCK_SIZE", "DEFAULT_TIMEOUT"]

# The command-line client's transfer settings: 64 requests in flight, reads as long as
# OpenSSH's server allows (the component caps them at what the server announces).
DEFAULT_REQUESTS = 64
DEFAULT_BLOCK_SIZE = 261120
DEFAULT_TIMEOUT = 120
DEFAULT_KNOWN_HOSTS = "~/.ssh/known_hosts"
_DEFAULT_KEYS = ("~/.ssh/id_ed25519", "~/.ssh/id_ecdsa", "~/.ssh/id_rsa")

Path = Union[str, "os.PathLike[str]"]
Callback = Optional[Callable[[int, int], Any]]

# Automation dates count days from 1899-12-30; the Unix epoch is day 25569.
_EPOCH_DAY = 25569


def _from_date(date: float) -> int:
    return int(round((date - _EPOCH_DAY) * 86400)) if date else 0


def _to_date(seconds: float) -> float:
    return seconds / 86400 + _EPOCH_DAY


def _signed32(value: int) -> int:
    value &= 0xFFFFFFFF
    return value - (1 << 32) if value >= 1 << 31 else value


def _halves(position: int) -> tuple:
    return _signed32(position), _signed32(position >> 32)


def _join(low: int, high: int) -> int:
    return ((high & 0xFFFFFFFF) << 32) | (low & 0xFFFFFFFF)


class SFTPAttributes:
    """A remote file's attributes, read like os.stat_result: st_mode, st_size, st_uid, st_gid,
    st_atime, st_mtime; a listing entry also has `filename` and `longname` (the server's line).
    """

    __slots__ = ("st_mode", "st_size", "st_uid", "st_gid", "st_atime", "st_mtime", "filename",
                 "longname")

    def __init__(self, st_mode: int = 0, st_size: int = 0, st_uid: int = 0, st_gid: int = 0,
                 st_atime: int = 0, st_mtime: int = 0, filename: str = "", longname: str = ""):
        self.st_mode = st_mode
        self.st_size = st_size
        self.st_uid = st_uid
        self.st_gid = st_gid
        self.st_atime = st_atime
        self.st_mtime = st_mtime
        self.filename = filename
        self.longname = longname

    @classmethod
    def _from_items(cls, items: Any) -> List["SFTPAttributes"]:
        """The entries of one ISftpItems batch, read through the items' function tables."""
        collection = am.query(items._pointer, am.IID_ISftpItems)
        if collection is None:
            raise Error(-1, "the listing's batch is not an item collection")
        entries = []
        try:
            count = ctypes.c_int16()
            am.call(collection, am.ISftpItems, "get_Count", ctypes.byref(count))
            for index in range(count.value):
                item = ctypes.c_void_p()
                if am.call(collection, am.ISftpItems, "get_Item", index,
                           ctypes.byref(item)) != am.S_OK:
                    continue
                try:
                    entries.append(cls._from_item(item.value))
                finally:
                    am.release(item.value)
        finally:
            am.release(collection)
        return entries

    @classmethod
    def _from_item(cls, item: int) -> "SFTPAttributes":
        def read(name: str, kind: Any) -> Any:
            value = kind()
            am.call(item, am.ISftpItem, name, ctypes.byref(value))
            return value.value

        def text(name: str) -> str:
            return am.take_text(read(name, ctypes.c_void_p))

        numbers = {name: read(name, ctypes.c_int32) & 0xFFFFFFFF
                   for name in ("get_SizeLo", "get_SizeHi", "get_Permissions", "get_Uid",
                                "get_Gid")}
        return cls(numbers["get_Permissions"], _join(numbers["get_SizeLo"], numbers["get_SizeHi"]),
                   numbers["get_Uid"], numbers["get_Gid"],
                   _from_date(read("get_AccessTime", ctypes.c_double)),
                   _from_date(read("get_ModificationTime", ctypes.c_double)), text("get_Name"),
                   text("get_AdditionalName"))

    def to_stat_result(self) -> os.stat_result:
        """The same as an os.stat_result (inode, device, link count and ctime read 0)."""
        return os.stat_result((self.st_mode, 0, 0, 0, self.st_uid, self.st_gid, self.st_size,
                               self.st_atime, self.st_mtime, 0))

    def __iter__(self) -> Iterator[int]:
        return iter(self.to_stat_result())

    def __getitem__(self, index: int) -> int:
        return self.to_stat_result()[index]

    def __repr__(self) -> str:
        name = f" {self.filename!r}" if self.filename else ""
        return (f"<SFTPAttributes{name} mode={_stat.filemode(self.st_mode)} "
                f"size={self.st_size} mtime={self.st_mtime}>")

    def __str__(self) -> str:
        if self.longname:
            return self.longname
        when = time.strftime("%d %b %H:%M", time.gmtime(self.st_mtime))
        return (f"{_stat.filemode(self.st_mode)} 1 {self.st_uid:<8} {self.st_gid:<8} "
                f"{self.st_size:>8} {when} {self.filename}")


class _CallEvents:
    """What the component's events bring while one call runs: progress for the caller's
    callback, a file's attributes, a listing's entries. A callback that raises ends the
    transfer; the call then raises what the callback raised."""

    _callback: Callback = None
    _callback_failure: Optional[BaseException] = None
    _position = -1

    def _listen(self, component: Component) -> None:
        self._attributes: List[SFTPAttributes] = []
        for event, handler in (("Progress", self._on_progress),
                               ("Progress64", self._on_progress64),
                               ("Attributes", self._on_attributes32),
                               ("Attributes64", self._on_attributes),
                               ("AttributesData", self._on_items)):
            component.on(event, handler)

    def _begin(self, callback: Callback = None) -> None:
        self._callback, self._callback_failure, self._position = callback, None, -1
        self._attributes = []

    def _stop_transfer(self) -> None:
        raise NotImplementedError

    def _report(self, position: int, total: int) -> None:
        # Both progress events may report one step; each position reaches the callback once.
        if self._callback is None or position <= self._position:
            return
        self._position = position
        try:
            self._callback(position, total)
        except BaseException as failure:
            self._callback, self._callback_failure = None, failure
            self._stop_transfer()

    def _on_progress(self, position: int, total: int) -> None:
        if position >= 0 and total >= 0:  # a LONG position past 2 GiB reads negative
            self._report(position, total)

    def _on_progress64(self, position_lo: int, position_hi: int, total_lo: int,
                       total_hi: int) -> None:
        self._report(_join(position_lo, position_hi), _join(total_lo, total_hi))

    def _on_attributes32(self, size: int, uid: int, gid: int, permissions: int, atime: float,
                         mtime: float) -> None:
        # Below 4 GiB: one event with the size in a LONG (read unsigned), no high half.
        self._on_attributes(size, 0, uid, gid, permissions, atime, mtime)

    def _on_attributes(self, size_lo: int, size_hi: int, uid: int, gid: int, permissions: int,
                       atime: float, mtime: float) -> None:
        self._attributes.append(SFTPAttributes(permissions & 0xFFFFFFFF, _join(size_lo, size_hi),
                                               uid & 0xFFFFFFFF, gid & 0xFFFFFFFF,
                                               _from_date(atime), _from_date(mtime)))

    def _on_items(self, items: Any) -> None:
        try:
            self._attributes.extend(SFTPAttributes._from_items(items))
        finally:
            items.release()

    def _listed(self) -> List[SFTPAttributes]:
        return [e for e in self._attributes if e.filename not in (".", "..")]

    def _attributes_found(self, path: str) -> SFTPAttributes:
        if not self._attributes:
            raise Error(-1, "the server sent no attributes", filename=path)
        return self._attributes[-1]


def open_permissions(mode: str) -> Tuple[RemotePermissions, bool]:
    """RemoteOpen's permission bits for an open() mode, and whether it appends."""
    kind = mode.replace("b", "").replace("t", "").replace("U", "")
    plus = "+" in kind
    kind = kind.replace("+", "")
    if kind not in _MODES:
        raise ValueError(f"bvksftp: unsupported open mode {mode!r}")
    permissions = _MODES[kind]
    if plus:
        permissions |= RemotePermissions.PermRead | RemotePermissions.PermWrite
    return permissions, kind == "a"


class SFTPClient(_CallEvents):
    """A connected SFTP session. Made by `connect()`; a context manager that closes it."""

    def __init__(self, component: Component):
        self._c = component
        self._cwd: Optional[str] = None
        self._open_file: Optional["SFTPFile"] = None
        self._listen(component)

    @property
    def component(self) -> Component:
        """The component underneath, for the settings this client does not name."""
        return self._c

    def _stop_transfer(self) -> None:
        try:
            self._c.Abort()
        except Error:
            pass

    # Calls --------------------------------------------------------------------------------

    def _path(self, path: Path) -> str:
        text = os.fspath(path)
        if isinstance(text, bytes):
            text = os.fsdecode(text)
        if self._cwd is not None and not text.startswith("/"):
            text = self._cwd.rstrip("/") + "/" + text
        return text

    def _run(self, path: Optional[str], call: Callable[..., Any], *args: Any) -> Any:
        try:
            return call(*args)
        except Error as failure:
            if failure.filename is None:
                failure.filename = path
            raise

    def _transfer(self, path: str, callback: Callback, call: Callable[..., Any],
                  *args: Any) -> None:
        self._begin(callback)
        try:
            self._run(path, call, *args)
        except Error as failure:
            if self._callback_failure is not None:
                raise self._callback_failure from failure
            raise
        finally:
            self._callback = None
        if self._callback_failure is not None:
            raise self._callback_failure

    # Files --------------------------------------------------------------------------------

    def get(self, remotepath: Path, localpath: Path, callback: Callback = None,
            prefetch: bool = True) -> None:
        """Downloads `remotepath` into the local file `localpath`; callback(bytes, total) is
        called as the data arrives."""
        remote = self._path(remotepath)
        self._transfer(remote, callback, self._c.GetFile, os.fspath(localpath), remote)

    def put(self, localpath: Path, remotepath: Path, callback: Callback = None,
            confirm: bool = True) -> SFTPAttributes:
        """Uploads the local file `localpath` as `remotepath`; callback(bytes, total) is called
        as the data leaves. Returns the remote file's attributes; with `confirm`, an upload
        whose remote size differs from the local one raises OSError."""
        remote = self._path(remotepath)
        local = os.fspath(localpath)
        self._transfer(remote, callback, self._c.PutFile, local, remote)
        attributes = self.stat(remote)
        if confirm and attributes.st_size != os.stat(local).st_size:
            raise OSError(f"size mismatch in put: {attributes.st_size} != "
                          f"{os.stat(local).st_size}")
        return attributes

    def getfo(self, remotepath: Path, fl: Any, callback: Callback = None) -> int:
        """Downloads `remotepath` into the open binary file object `fl`; returns the bytes."""
        with self.open(remotepath, "rb") as source:
            total = source.stat().st_size
            done = 0
            while True:
                data = source.read(DEFAULT_BLOCK_SIZE)
                if not data:
                    return done
                fl.write(data)
                done += len(data)
                if callback is not None:
                    callback(done, total)

    def putfo(self, fl: Any, remotepath: Path, file_size: int = 0, callback: Callback = None,
              confirm: bool = True) -> SFTPAttributes:
        """Uploads what the binary file object `fl` reads as `remotepath`."""
        done = 0
        with self.open(remotepath, "wb") as target:
            while True:
                data = fl.read(DEFAULT_BLOCK_SIZE)
                if not data:
                    break
                target.write(data)
                done += len(data)
                if callback is not None:
                    callback(done, file_size)
        attributes = self.stat(remotepath)
        if confirm and attributes.st_size != done:
            raise OSError(f"size mismatch in put: {attributes.st_size} != {done}")
        return attributes

    def open(self, filename: Path, mode: str = "r", bufsize: int = -1) -> "SFTPFile":
        """Opens a remote file for reading or writing at positions: mode "r", "w", "a", "x"
        is not offered; "+" reads and writes; "b" is accepted (data is bytes either way;
        text written is encoded as UTF-8). One file is open at a time."""
        return SFTPFile(self, self._path(filename), mode)

    file = open

    # Listings and attributes --------------------------------------------------------------

    def listdir_attr(self, path: Path = ".") -> List[SFTPAttributes]:
        """The entries of remote folder `path` (without "." and "..") with their attributes."""
        remote = self._path(path)
        self._begin()
        self._run(remote, self._c.ListAttributes, remote)
        return self._listed()

    def listdir(self, path: Path = ".") -> List[str]:
        """The names in remote folder `path` (without "." and "..")."""
        return [entry.filename for entry in self.listdir_attr(path)]

    def listdir_iter(self, path: Path = ".", read_aheads: int = 50) -> Iterator[SFTPAttributes]:
        return iter(self.listdir_attr(path))

    def _attributes_of(self, path: Path, follow: bool) -> SFTPAttributes:
        remote = self._path(path)
        self._begin()
        self._run(remote, self._c.GetAttributes, remote, follow)
        return self._attributes_found(remote)

    def stat(self, path: Path) -> SFTPAttributes:
        """The attributes of remote `path`, following a symbolic link."""
        return self._attributes_of(path, True)

    def lstat(self, path: Path) -> SFTPAttributes:
        """The attributes of remote `path` itself, a symbolic link's own."""
        return self._attributes_of(path, False)

    def chmod(self, path: Path, mode: int) -> None:
        """Sets the permission bits of remote `path`."""
        remote = self._path(path)
        self._run(remote, self._c.SetAttributes, remote, None, None, None, mode & 0o7777)

    def chown(self, path: Path, uid: int, gid: int) -> None:
        remote = self._path(path)
        self._run(remote, self._c.SetAttributes, remote, None, uid, gid)

    def utime(self, path: Path, times: Optional[Sequence[float]]) -> None:
        """Sets access and modification time (seconds since the epoch; None: now)."""
        remote = self._path(path)
        atime, mtime = times if times is not None else (time.time(), time.time())
        self._run(remote, self._c.SetAttributes, remote, None, None, None, None,
                  _to_date(atime), _to_date(mtime))

    def truncate(self, path: Path, size: int) -> None:
        remote = self._path(path)
        low, high = _halves(size)
        self._run(remote, self._c.SetAttributes64, remote, low, high)

    # Path operations ----------------------------------------------------------------------

    def remove(self, path: Path) -> None:
        """Removes remote file `path`."""
        remote = self._path(path)
        self._run(remote, self._c.DeleteFile, remote)

    unlink = remove

    def rename(self, oldpath: Path, newpath: Path) -> None:
        """Renames remote `oldpath` to `newpath`."""
        old = self._path(oldpath)
        self._run(old, self._c.Rename, self._path(newpath), old)

    posix_rename = rename

    def mkdir(self, path: Path, mode: int = 0o777) -> None:
        """Creates remote folder `path`; a mode other than 0o777 is set after it is made."""
        remote = self._path(path)
        self._run(remote, self._c.MakeDir, remote)
        if mode & 0o7777 != 0o777:
            self.chmod(remote, mode)

    def rmdir(self, path: Path) -> None:
        """Removes the empty remote folder `path`."""
        remote = self._path(path)
        self._run(remote, self._c.RemoveDir, remote)

    def normalize(self, path: Path) -> str:
        """The server's absolute form of `path`."""
        remote = self._path(path)
        return self._run(remote, self._c.RealPath, remote)

    def chdir(self, path: Optional[Path] = None) -> None:
        """Makes relative paths start at remote folder `path` (None: where the session began)."""
        if path is None:
            self._cwd = None
            return
        target = self.normalize(path)
        if not _stat.S_ISDIR(self.stat(target).st_mode):
            raise Error(-1, "not a folder", filename=target)
        self._cwd = target

    def getcwd(self) -> Optional[str]:
        """The folder chdir chose, or None."""
        return self._cwd

    # The session --------------------------------------------------------------------------

    def close(self) -> None:
        """Closes an open file and the connection."""
        if self._open_file is not None:
            self._open_file.close()
        c = self._c
        if c._pointer and c.State != 0:
            c.Disconnect()

    def __enter__(self) -> "SFTPClient":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()


# RemoteRead's Type argument for a byte array (VT_ARRAY | VT_UI1) rather than text.
_BYTE_ARRAY = 0x2011
SSH_FX_EOF = 1

_MODES = {"r": RemotePermissions.PermRead,
          "w": RemotePermissions.PermWrite | RemotePermissions.PermCreate
          | RemotePermissions.PermTruncate,
          "a": RemotePermissions.PermWrite | RemotePermissions.PermCreate}


class SFTPFile(io.RawIOBase):
    """A remote file open for reading and writing at positions (the component's raw access).
    read() gives bytes; readline() and iteration give text lines unless the mode has "b";
    write() takes bytes or text (encoded as UTF-8)."""

    def __init__(self, client: SFTPClient, path: str, mode: str):
        super().__init__()
        permissions, append = open_permissions(mode)
        self._client = client
        self.name = path
        self.mode = mode
        self._readable = bool(permissions & RemotePermissions.PermRead)
        self._writable = bool(permissions & RemotePermissions.PermWrite)
        self._append = append
        self._binary = "b" in mode
        self._position = 0
        client._run(path, client._c.RemoteOpen, path, int(permissions))
        client._open_file = self
        if self._append:
            self._position = self.stat().st_size

    def _component(self) -> Component:
        if self.closed:
            raise ValueError("I/O operation on closed file")
        return self._client._c

    def readable(self) -> bool:
        return self._readable

    def writable(self) -> bool:
        return self._writable

    def seekable(self) -> bool:
        return True

    def tell(self) -> int:
        return self._position

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        if whence == io.SEEK_SET:
            position = offset
        elif whence == io.SEEK_CUR:
            position = self._position + offset
        elif whence == io.SEEK_END:
            position = self.stat().st_size + offset
        else:
            raise ValueError(f"invalid whence ({whence})")
        if position < 0:
            raise OSError(22, "negative seek position")
        self._position = position
        return position

    def stat(self) -> SFTPAttributes:
        """The open file's attributes."""
        return self._client.stat(self.name)

    def _read_at(self, position: int, count: int) -> bytes:
        low, high = _halves(position)
        try:
            data = self._client._run(self.name, self._component().RemoteRead, low, high, count,
                                     _BYTE_ARRAY)
        except Error as failure:
            if failure.server_code == SSH_FX_EOF:
                return b""
            raise
        return bytes(data or b"")

    def readinto(self, buffer: Any) -> int:
        if not self._readable:
            raise io.UnsupportedOperation("not readable")
        view = memoryview(buffer).cast("B")
        data = self._read_at(self._position, min(len(view), DEFAULT_BLOCK_SIZE))
        view[:len(data)] = data
        self._position += len(data)
        return len(data)

    def read(self, size: int = -1) -> bytes:
        if not self._readable:
            raise io.UnsupportedOperation("not readable")
        parts = []
        wanted = size if size is not None and size >= 0 else None
        while wanted is None or wanted > 0:
            step = DEFAULT_BLOCK_SIZE if wanted is None else min(wanted, DEFAULT_BLOCK_SIZE)
            data = self._read_at(self._position, step)
            if not data:
                break
            parts.append(data)
            self._position += len(data)
            if wanted is not None:
                wanted -= len(data)
        return b"".join(parts)

    readall = read

    def write(self, data: Any) -> int:
        if not self._writable:
            raise io.UnsupportedOperation("not writable")
        if isinstance(data, str):
            data = data.encode("utf-8")
        data = bytes(data)
        if self._append:
            self._position = self.stat().st_size
        written = 0
        while written < len(data):
            piece = data[written:written + DEFAULT_BLOCK_SIZE]
            low, high = _halves(self._position)
            self._client._run(self.name, self._component().RemoteWrite, piece, low, high)
            self._position += len(piece)
            written += len(piece)
        return written

    def readline(self, size: Optional[int] = -1) -> Any:  # type: ignore[override]
        """The next line: text (UTF-8) for a file opened without "b", else bytes."""
        line = self._readline(size)
        return line if self._binary else line.decode("utf-8", "surrogateescape")

    def _readline(self, size: Optional[int]) -> bytes:
        line = bytearray()
        while size is None or size < 0 or len(line) < size:
            start = self._position
            want = 8192 if size is None or size < 0 else min(8192, size - len(line))
            chunk = self._read_at(start, want)
            if not chunk:
                break
            end = chunk.find(b"\n")
            if end >= 0:
                chunk = chunk[:end + 1]
            line += chunk
            self._position = start + len(chunk)
            if end >= 0:
                break
        return bytes(line)

    def close(self) -> None:
        if not self.closed:
            try:
                c = self._client._c
                if c._pointer:
                    self._client._run(self.name, c.RemoteClose)
            finally:
                if self._client._open_file is self:
                    self._client._open_file = None
                super().close()

    def __enter__(self) -> "SFTPFile":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()


def _key_text(key_filename: Union[Path, Sequence[Path], None]) -> Optional[bytes]:
    if key_filename is None:
        return None
    names = [key_filename] if isinstance(key_filename, (str, os.PathLike)) else list(key_filename)
    for name in names:
        path = pathlib.Path(os.fspath(name)).expanduser()
        if path.exists():
            return path.read_bytes()
    raise FileNotFoundError(2, "no such key file", os.fspath(names[0]) if names else "")


def _settings(hostname: str, port: int, username: Optional[str], password: Optional[str],
              key_filename: Union[Path, Sequence[Path], None], known_hosts: Optional[Path],
              passphrase: Optional[str], accept_new_host_key: bool, timeout: int,
              requests_in_flight: int, block_size: int, compress: bool) -> List[tuple]:
    """The component's properties for a connection, in the order they are set."""
    key = _key_text(key_filename)
    if key is None and password is None:
        defaults = [p for p in _DEFAULT_KEYS if pathlib.Path(p).expanduser().exists()]
        key = _key_text(defaults) if defaults else None
    if key is not None and password is not None:
        authentication = AuthenticationsEnum.authBoth
    elif key is not None:
        authentication = AuthenticationsEnum.authPubkey
    else:
        authentication = AuthenticationsEnum.authPassword
    known = os.fspath(pathlib.Path(os.fspath(known_hosts or DEFAULT_KNOWN_HOSTS)).expanduser())
    settings: List[tuple] = [
        ("Hostname", hostname), ("Port", int(port)), ("Login", username or getpass.getuser()),
        ("Authentication", int(authentication)), ("Timeout", int(timeout)),
        ("Timezone", int(TimezonesEnum.ZoneUTC)), ("Compression", 6 if compress else 0),
        ("AlgorithmPolicy", int(AlgorithmPolicyEnum.algPolicyModernFirst)),
        ("RequestsInFlight", int(requests_in_flight)), ("ReadBlockSize", int(block_size)),
        ("KnownHostsFile", known),
        ("HostKeyPolicy", int(HostKeyPolicyEnum.hostKeyAcceptNew if accept_new_host_key
                              else HostKeyPolicyEnum.hostKeyStrict))]
    if password is not None:
        settings.append(("Password", password))
    if passphrase is not None:
        settings.append(("KeyPassphrase", passphrase))
    if key is not None:
        settings.append(("PrivateKey", key))
    return settings


def connect(hostname: str, port: int = 22, username: Optional[str] = None,
            password: Optional[str] = None,
            key_filename: Union[Path, Sequence[Path], None] = None,
            known_hosts: Optional[Path] = None, *, passphrase: Optional[str] = None,
            accept_new_host_key: bool = False, timeout: int = DEFAULT_TIMEOUT,
            requests_in_flight: int = DEFAULT_REQUESTS, block_size: int = DEFAULT_BLOCK_SIZE,
            compress: bool = False) -> SFTPClient:
    """Connects, checks the host key, logs in and starts SFTP.

    username defaults to the local user's name. Authentication is by `password`, by the
    private key in `key_filename` (a path, or a list of paths of which the first that exists is
    used; `passphrase` opens an encrypted one), or both when both are given; with neither,
    the first of ~/.ssh/id_ed25519, id_ecdsa and id_rsa that exists is tried.

    The server's host key must be listed for this host in `known_hosts` (default
    ~/.ssh/known_hosts); otherwise the connection is refused with HostKeyError. With
    `accept_new_host_key`, a host the file does not list yet is accepted and added to it (a
    listed host with a different key is still refused).

    Transfers keep `requests_in_flight` requests outstanding and read `block_size` bytes per
    request (capped at what the server allows); `timeout` is in seconds without an answer."""
    c = Component(Blocking=True)
    for name, value in _settings(hostname, port, username, password, key_filename, known_hosts,
                                 passphrase, accept_new_host_key, timeout, requests_in_flight,
                                 block_size, compress):
        setattr(c, name, value)
    c.Connect()
    return SFTPClient(c)


# ---------------------------------------------------------------------------------------------
# The SSH-client sequence: client.connect(...), then client.open_sftp()
# ---------------------------------------------------------------------------------------------


class RejectPolicy:
    """A host the known-hosts file does not list is refused (the default)."""


class AutoAddPolicy:
    """A host the known-hosts file does not list is accepted and added to the file; a listed
    host with a different key is still refused."""


class SSHClient:
    """Connects as `connect()` does, in the shape of an SSH client that hands out SFTP."""

    def __init__(self) -> None:
        self._known_hosts: Optional[str] = None
        self._policy: Any = RejectPolicy()
        self._sftp: Optional[SFTPClient] = None

    def load_system_host_keys(self, filename: Optional[Path] = None) -> None:
        self._known_hosts = os.fspath(filename) if filename else None

    def load_host_keys(self, filename: Path) -> None:
        self._known_hosts = os.fspath(filename)

    def set_missing_host_key_policy(self, policy: Any) -> None:
        if isinstance(policy, type):
            policy = policy()
        self._policy = policy

    def connect(self, hostname: str, port: int = 22, username: Optional[str] = None,
                password: Optional[str] = None, pkey: Any = None,
                key_filename: Union[Path, Sequence[Path], None] = None,
                timeout: Optional[float] = None, passphrase: Optional[str] = None,
                compress: bool = False, **ignored: Any) -> None:
        """Connects as bvksftp.connect() does; the host key is checked against the file
        load_host_keys() named (else ~/.ssh/known_hosts) under the chosen policy. A key object
        (`pkey`) is not taken: name its file in `key_filename`. Options for agents, GSS-API
        and sockets of the caller's own are ignored."""
        if pkey is not None:
            raise TypeError("bvksftp: pass the private key's file as key_filename, not pkey")
        self._sftp = connect(hostname, port, username, password, key_filename,
                             self._known_hosts, passphrase=passphrase,
                             accept_new_host_key=type(self._policy).__name__ == "AutoAddPolicy",
                             timeout=int(timeout) if timeout else DEFAULT_TIMEOUT,
                             compress=compress)

    def open_sftp(self) -> SFTPClient:
        if self._sftp is None:
            raise Error(30006, "not connected")
        return self._sftp

    def close(self) -> None:
        if self._sftp is not None:
            self._sftp.close()
            self._sftp = None

    def __enter__(self) -> "SSHClient":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()
