"""The exceptions: every failure the component reports is an `Error`, which is an `OSError`.

`code` is the component's error number, `text` its text. A failure status from the server
(error 30018) also carries the server's status code and text; "no such file" raises
`NoSuchFileError` (a `FileNotFoundError`) and "permission denied" `PermissionDeniedError` (a
`PermissionError`), so code written for other SFTP clients catches them as it did.
"""
from __future__ import annotations

import errno as _errno
from typing import Optional, Type

from .constants import ErrorCode

__all__ = ["Error", "NoSuchFileError", "PermissionDeniedError", "IsADirectoryRemoteError",
           "HostKeyError", "AuthenticationError", "ConnectTimeoutError",
           "ConnectionRefusedRemoteError", "error_for"]

# SFTP status codes (draft-ietf-secsh-filexfer-02, section 7).
SSH_FX_NO_SUCH_FILE = 2
SSH_FX_PERMISSION_DENIED = 3


class Error(OSError):
    """A failure the component reported: `.code` is its error number, `.text` its text.

    For the server's failure status (`.code` 30018) `.server_code` is the SFTP status code and
    `.server_text` its text; `.filename` is the path the call was about, when there is one."""

    errno_value: Optional[int] = None

    def __init__(self, code: int, text: str, *, filename: Optional[str] = None,
                 server_code: Optional[int] = None, server_text: Optional[str] = None):
        if self.errno_value is not None:
            super().__init__(self.errno_value, text)
        else:
            super().__init__(text)
        self.code = code
        self.text = text
        self.filename = filename
        self.server_code = server_code
        self.server_text = server_text

    @property
    def error_code(self) -> object:
        """`.code` as an ErrorCode member where it has one."""
        try:
            return ErrorCode(self.code)
        except ValueError:
            return self.code

    def __str__(self) -> str:
        message = f"error {self.code}: {self.text}"
        if self.server_text and self.server_text not in self.text:
            message += f" ({self.server_text})"
        if self.filename is not None:
            message += f": {self.filename!r}"
        return message

    def __reduce__(self):  # type: ignore[override]
        return (_rebuild, (type(self), self.code, self.text, self.filename, self.server_code,
                           self.server_text))


def _rebuild(cls: Type[Error], code: int, text: str, filename: Optional[str],
             server_code: Optional[int], server_text: Optional[str]) -> Error:
    return cls(code, text, filename=filename, server_code=server_code, server_text=server_text)


class NoSuchFileError(Error, FileNotFoundError):
    """The remote path (or, for an upload, the local file) does not exist."""

    errno_value = _errno.ENOENT


class PermissionDeniedError(Error, PermissionError):
    """The server refused the operation on the path."""

    errno_value = _errno.EACCES


class IsADirectoryRemoteError(Error, IsADirectoryError):
    """A file operation met a remote directory."""

    errno_value = _errno.EISDIR


class HostKeyError(Error):
    """The server's host key is not the one the known-hosts file lists, or it is not listed."""


class AuthenticationError(Error, PermissionError):
    """The server refused the login."""

    errno_value = _errno.EACCES


class ConnectTimeoutError(Error, TimeoutError):
    """No answer within the time limit."""

    errno_value = _errno.ETIMEDOUT


class ConnectionRefusedRemoteError(Error, ConnectionRefusedError):
    """Nothing listens at the server's address and port."""

    errno_value = _errno.ECONNREFUSED


_BY_CODE = {
    ErrorCode.NoLocalFile: NoSuchFileError,
    ErrorCode.RemoteIsDirectory: IsADirectoryRemoteError,
    ErrorCode.HostKeyVerification: HostKeyError,
    ErrorCode.LoginRefused: AuthenticationError,
    ErrorCode.NoMoreAuthMethods: AuthenticationError,
    ErrorCode.Timeout: ConnectTimeoutError,
    10061: ConnectionRefusedRemoteError,
}
_BY_SERVER_CODE = {SSH_FX_NO_SUCH_FILE: NoSuchFileError,
                   SSH_FX_PERMISSION_DENIED: PermissionDeniedError}


def error_for(code: int, text: str, *, filename: Optional[str] = None,
              server_code: Optional[int] = None, server_text: Optional[str] = None) -> Error:
    """The exception for the component's error `code`."""
    cls: Type[Error] = Error
    if code == ErrorCode.ServerError and server_code in _BY_SERVER_CODE:
        cls = _BY_SERVER_CODE[server_code]  # type: ignore[index]
    else:
        cls = _BY_CODE.get(code, Error)  # type: ignore[call-overload]
    return cls(code, text, filename=filename, server_code=server_code, server_text=server_text)
