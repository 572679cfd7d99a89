"""bvkSFTP from Python.

An SFTP client in the shape Python programs know:

    import bvksftp
    with bvksftp.connect("example.net", username="me", password="...") as sftp:
        sftp.get("remote.txt", "local.txt")
        for entry in sftp.listdir_attr("."):
            print(entry.filename, entry.st_size)

The server's host key is checked against ~/.ssh/known_hosts (or the file `known_hosts` names);
an unknown or different key refuses the connection with `HostKeyError`. Failures raise
`bvksftp.Error`, an `OSError` (`NoSuchFileError` is a `FileNotFoundError`,
`PermissionDeniedError` a `PermissionError`) with the component's error number in `.code` and
its text in `.text`.

`bvksftp.aio.connect(...)` is the same client for asyncio. `Component` is the component's own
object model, late-bound, for programs written against its properties, methods and events.
"""
from __future__ import annotations

from . import constants
from ._library import candidates as module_candidates
from ._library import load
from ._library import path as module_path
from .client import (DEFAULT_BLOCK_SIZE, DEFAULT_REQUESTS, AutoAddPolicy, RejectPolicy,
                     SFTPAttributes, SFTPClient, SFTPFile, SSHClient, connect)
from .component import Component, Ref, event_names, pump, run_until
from .constants import *  # noqa: F401,F403  (the enumerations and error numbers)
from .errors import (AuthenticationError, ConnectionRefusedRemoteError, ConnectTimeoutError,
                     Error, HostKeyError, IsADirectoryRemoteError, NoSuchFileError,
                     PermissionDeniedError)

__version__ = "3.2.0"

__all__ = ["connect", "SFTPClient", "SFTPAttributes", "SFTPFile", "SSHClient", "RejectPolicy",
           "AutoAddPolicy", "Component", "Ref", "pump",
           "run_until", "event_names", "load", "module_path", "module_candidates", "Error",
           "NoSuchFileError", "PermissionDeniedError", "IsADirectoryRemoteError",
           "HostKeyError", "AuthenticationError", "ConnectTimeoutError",
           "ConnectionRefusedRemoteError", "DEFAULT_REQUESTS", "DEFAULT_BLOCK_SIZE",
           "constants"] + constants.__all__


def __getattr__(name: str) -> object:
    # bvksftp.aio needs asyncio: imported on first use.
    if name == "aio":
        import importlib

        return importlib.import_module(".aio", __name__)
    raise AttributeError(f"module 'bvksftp' has no attribute {name!r}")
