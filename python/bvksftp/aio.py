"""The SFTP client for asyncio.

    async with bvksftp.aio.connect("example.net", username="me", password="...") as sftp:
        await asyncio.gather(sftp_a.get("a", "a"), sftp_b.get("b", "b"))
        print(await sftp.listdir("."))

The component runs in non-blocking mode on the event loop's thread: the thread's message loop
is watched through its descriptor (loop.add_reader), so the loop wakes when the network or a
timer has work, dispatches it, and each call's future completes when the component reports the
end of the call. One client runs one call at a time; further calls wait their turn. Several
clients on one loop run at the same time.

The arguments, results and exceptions are those of bvksftp.connect() and its SFTPClient.
"""
from __future__ import annotations

import asyncio
import ctypes
import os
import weakref
from typing import Any, Callable, List, Optional, Sequence, Union

from . import _library
from .client import (DEFAULT_BLOCK_SIZE, DEFAULT_REQUESTS, DEFAULT_TIMEOUT, SFTPAttributes,
                     _BYTE_ARRAY, SSH_FX_EOF, Callback, Path, _CallEvents, _halves, _settings,
                     open_permissions)
from .component import Component, _failures, _MSG, PM_REMOVE
from .constants import StatesEnum
from .errors import Error, error_for

__all__ = ["connect", "AsyncSFTPClient", "AsyncSFTPFile"]

# While the platform has no loop descriptor, the loop is looked at this often.
_POLL_INTERVAL = 0.005
_MESSAGES_PER_TURN = 256


class _Driver:
    """Runs the thread's message loop from one asyncio loop: a reader on the loop descriptor,
    kept while any client of this loop is open."""

    _drivers: "weakref.WeakKeyDictionary[asyncio.AbstractEventLoop, _Driver]" = (
        weakref.WeakKeyDictionary())

    def __init__(self, loop: asyncio.AbstractEventLoop):
        self._loop = loop
        self._users = 0
        self._fd: Optional[int] = None
        self._timer: Optional[asyncio.TimerHandle] = None
        self._more = False  # the last turn left messages waiting
        platform = _library.platform()
        self._descriptor: Optional[Callable[[], int]] = getattr(platform, "BvkGetLoopDescriptor",
                                                                None)
        if self._descriptor is not None:
            self._descriptor.restype, self._descriptor.argtypes = ctypes.c_int, []

    @classmethod
    def of(cls, loop: asyncio.AbstractEventLoop) -> "_Driver":
        driver = cls._drivers.get(loop)
        if driver is None:
            driver = cls._drivers[loop] = cls(loop)
        return driver

    @property
    def uses_descriptor(self) -> bool:
        return self._fd is not None

    def start(self) -> None:
        self._users += 1
        if self._users == 1:
            fd = self._descriptor() if self._descriptor is not None else -1
            if fd >= 0:
                self._fd = fd
                self._loop.add_reader(fd, self._run)
        self.refresh()

    def stop(self) -> None:
        self._users -= 1
        if self._users == 0:
            if self._fd is not None:
                self._loop.remove_reader(self._fd)
                self._fd = None
            if self._timer is not None:
                self._timer.cancel()
                self._timer = None

    def refresh(self) -> None:
        """After a call into the component: the descriptor learns its new sockets and timers."""
        if self._fd is not None:
            self._descriptor()  # type: ignore[misc]
        elif self._users and self._timer is None:
            delay = 0 if self._more else _POLL_INTERVAL
            self._timer = self._loop.call_later(delay, self._tick)

    def _tick(self) -> None:
        self._timer = None
        self._run()

    def _run(self) -> None:
        p = _library.platform()
        message = _MSG()
        # Only what is waiting now, and a bounded share of it: a wait here, or a queue that
        # transfers keep filling, would stall every other task. What is left keeps the
        # descriptor readable.
        self._more = True
        for _ in range(_MESSAGES_PER_TURN):
            if not p.BvkPeekMessage(ctypes.byref(message), None, 0, 0, PM_REMOVE):
                self._more = False
                break
            p.BvkDispatchMessage(ctypes.byref(message))
        failures = _failures()
        while failures:
            failure = failures.pop(0)
            self._loop.call_exception_handler({"message": "bvksftp: an event handler failed",
                                               "exception": failure})
        self.refresh()


class AsyncSFTPClient(_CallEvents):
    """A connected SFTP session driven by the asyncio loop. Made by `connect()`."""

    def __init__(self, component: Component, loop: asyncio.AbstractEventLoop):
        self._c = component
        self._loop = loop
        self._driver = _Driver.of(loop)
        self._lock = asyncio.Lock()
        self._done: Optional[asyncio.Future] = None
        self._data: Optional[bytes] = None
        self._started = False
        self._listen(component)
        for event, handler in (("Connected", self._on_end), ("Done", self._on_end),
                               ("Disconnected", self._on_disconnected),
                               ("RemoteData", self._on_data)):
            component.on(event, handler)

    @property
    def component(self) -> Component:
        return self._c

    @property
    def uses_loop_descriptor(self) -> bool:
        """True when the loop watches the platform's loop descriptor rather than polling."""
        return self._driver.uses_descriptor

    # Events -------------------------------------------------------------------------------

    def _stop_transfer(self) -> None:
        try:
            self._c.Abort()
        except Error:
            pass

    def _on_end(self, code: int, text: str) -> None:
        done = self._done
        if done is None or done.done():
            return
        if code == 0:
            done.set_result(None)
            return
        server_code = server_text = None
        if code == 30018:
            server_code, server_text = self._c.ServerErrorCode, self._c.ServerErrorText
        done.set_exception(error_for(code, text, server_code=server_code,
                                     server_text=server_text))

    def _on_disconnected(self) -> None:
        done = self._done
        if done is not None and not done.done():
            done.set_exception(Error(30027, "the connection closed"))

    def _on_data(self, data: Any) -> None:
        self._data = bytes(data or b"")

    # Calls --------------------------------------------------------------------------------

    async def _call(self, path: Optional[str], method: Callable[..., Any], *args: Any,
                    callback: Callback = None) -> None:
        async with self._lock:
            done = self._done = self._loop.create_future()
            self._begin(callback)
            self._data = None
            try:
                try:
                    method(*args)
                finally:
                    self._driver.refresh()
                await done
            except Error as failure:
                if self._callback_failure is not None:
                    raise self._callback_failure from failure
                if failure.filename is None:
                    failure.filename = path
                raise
            finally:
                self._done, self._callback = None, None
            if self._callback_failure is not None:
                raise self._callback_failure

    def _path(self, path: Path) -> str:
        text = os.fspath(path)
        return os.fsdecode(text) if isinstance(text, bytes) else text

    async def _start(self) -> None:
        self._driver.start()
        self._started = True
        try:
            await self._call(None, self._c.Connect)
        except BaseException:
            await self.close()
            raise

    async def get(self, remotepath: Path, localpath: Path, callback: Callback = None) -> None:
        """Downloads `remotepath` into the local file `localpath`."""
        remote = self._path(remotepath)
        await self._call(remote, self._c.GetFile, os.fspath(localpath), remote,
                         callback=callback)

    async def put(self, localpath: Path, remotepath: Path, callback: Callback = None,
                  confirm: bool = True) -> SFTPAttributes:
        """Uploads the local file `localpath` as `remotepath`; returns its remote attributes."""
        remote = self._path(remotepath)
        local = os.fspath(localpath)
        await self._call(remote, self._c.PutFile, local, remote, callback=callback)
        attributes = await self.stat(remote)
        if confirm and attributes.st_size != os.stat(local).st_size:
            raise OSError(f"size mismatch in put: {attributes.st_size} != "
                          f"{os.stat(local).st_size}")
        return attributes

    async def listdir_attr(self, path: Path = ".") -> List[SFTPAttributes]:
        remote = self._path(path)
        await self._call(remote, self._c.ListAttributes, remote)
        return self._listed()

    async def listdir(self, path: Path = ".") -> List[str]:
        return [e.filename for e in await self.listdir_attr(path)]

    async def _attributes_of(self, path: Path, follow: bool) -> SFTPAttributes:
        remote = self._path(path)
        await self._call(remote, self._c.GetAttributes, remote, follow)
        return self._attributes_found(remote)

    async def stat(self, path: Path) -> SFTPAttributes:
        return await self._attributes_of(path, True)

    async def lstat(self, path: Path) -> SFTPAttributes:
        return await self._attributes_of(path, False)

    async def remove(self, path: Path) -> None:
        remote = self._path(path)
        await self._call(remote, self._c.DeleteFile, remote)

    unlink = remove

    async def rename(self, oldpath: Path, newpath: Path) -> None:
        old = self._path(oldpath)
        await self._call(old, self._c.Rename, self._path(newpath), old)

    async def mkdir(self, path: Path, mode: int = 0o777) -> None:
        remote = self._path(path)
        await self._call(remote, self._c.MakeDir, remote)
        if mode & 0o7777 != 0o777:
            await self.chmod(remote, mode)

    async def rmdir(self, path: Path) -> None:
        remote = self._path(path)
        await self._call(remote, self._c.RemoveDir, remote)

    async def chmod(self, path: Path, mode: int) -> None:
        remote = self._path(path)
        await self._call(remote, self._c.SetAttributes, remote, None, None, None, mode & 0o7777)

    async def normalize(self, path: Path) -> str:
        remote = self._path(path)
        await self._call(remote, self._c.RealPath, remote)
        return self._c.ListItem

    async def open(self, filename: Path, mode: str = "r") -> "AsyncSFTPFile":
        """Opens a remote file for reading and writing at positions (modes as
        SFTPClient.open); its read, write and close are coroutines."""
        remote = self._path(filename)
        permissions, append = open_permissions(mode)
        await self._call(remote, self._c.RemoteOpen, remote, int(permissions))
        f = AsyncSFTPFile(self, remote, append)
        if append:
            f._position = (await self.stat(remote)).st_size
        return f

    async def close(self) -> None:
        """Closes the connection."""
        c = self._c
        try:
            if c._pointer and c.State != StatesEnum.Disconnected:
                async with self._lock:
                    c.Disconnect()
        finally:
            if self._started:
                self._started = False
                self._driver.stop()

    async def __aenter__(self) -> "AsyncSFTPClient":
        return self

    async def __aexit__(self, *exc: Any) -> None:
        await self.close()


class AsyncSFTPFile:
    """A remote file open on an AsyncSFTPClient; read, write and close are coroutines."""

    def __init__(self, client: AsyncSFTPClient, path: str, append: bool):
        self._client = client
        self.name = path
        self._append = append
        self._position = 0
        self.closed = False

    def tell(self) -> int:
        return self._position

    def seek(self, position: int) -> int:
        self._position = position
        return position

    async def _read_at(self, position: int, count: int) -> bytes:
        low, high = _halves(position)
        c = self._client._c
        try:
            await self._client._call(self.name, c.RemoteRead, low, high, count, _BYTE_ARRAY)
        except Error as failure:
            if failure.server_code == SSH_FX_EOF:
                return b""
            raise
        return self._client._data or b""

    async def read(self, size: int = -1) -> bytes:
        parts = []
        wanted = size if size >= 0 else None
        while wanted is None or wanted > 0:
            step = DEFAULT_BLOCK_SIZE if wanted is None else min(wanted, DEFAULT_BLOCK_SIZE)
            data = await self._read_at(self._position, step)
            if not data:
                break
            parts.append(data)
            self._position += len(data)
            if wanted is not None:
                wanted -= len(data)
        return b"".join(parts)

    async def write(self, data: Union[bytes, str]) -> int:
        if isinstance(data, str):
            data = data.encode("utf-8")
        if self._append:
            self._position = (await self._client.stat(self.name)).st_size
        for start in range(0, len(data), DEFAULT_BLOCK_SIZE):
            piece = bytes(data[start:start + DEFAULT_BLOCK_SIZE])
            low, high = _halves(self._position)
            await self._client._call(self.name, self._client._c.RemoteWrite, piece, low, high)
            self._position += len(piece)
        return len(data)

    async def close(self) -> None:
        if not self.closed:
            self.closed = True
            await self._client._call(self.name, self._client._c.RemoteClose)

    async def __aenter__(self) -> "AsyncSFTPFile":
        return self

    async def __aexit__(self, *exc: Any) -> None:
        await self.close()


class _Connecting:
    """What connect() returns: awaited, the client; or `async with` it."""

    def __init__(self, start: Callable[[], Any]):
        self._start = start
        self._client: Optional[AsyncSFTPClient] = None

    def __await__(self) -> Any:
        return self._start().__await__()

    async def __aenter__(self) -> AsyncSFTPClient:
        self._client = await self._start()
        return self._client

    async def __aexit__(self, *exc: Any) -> None:
        if self._client is not None:
            await self._client.close()


def connect(hostname: str, port: int = 22, username: Optional[str] = None,
            password: Optional[str] = None,
            key_filename: Union[Path, Sequence[Path], None] = None,
            known_hosts: Optional[Path] = None, *, passphrase: Optional[str] = None,
            accept_new_host_key: bool = False, timeout: int = DEFAULT_TIMEOUT,
            requests_in_flight: int = DEFAULT_REQUESTS, block_size: int = DEFAULT_BLOCK_SIZE,
            compress: bool = False) -> _Connecting:
    """Connects as bvksftp.connect() does, on the running loop: `await connect(...)` gives an
    AsyncSFTPClient, and `async with connect(...) as sftp:` closes it at the end."""

    async def start() -> AsyncSFTPClient:
        c = Component(Blocking=False)
        for name, value in _settings(hostname, port, username, password, key_filename,
                                     known_hosts, passphrase, accept_new_host_key, timeout,
                                     requests_in_flight, block_size, compress):
            setattr(c, name, value)
        client = AsyncSFTPClient(c, asyncio.get_running_loop())
        await client._start()
        return client

    return _Connecting(start)
