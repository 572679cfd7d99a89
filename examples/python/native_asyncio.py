#!/usr/bin/env python3
"""Three downloads at once on asyncio's loop, through the native C interface (bvk/sftp.h) and
ctypes: each session's descriptor goes to loop.add_reader, which calls bvk_sftp_process.

    native_asyncio.py REMOTE1 LOCAL1 REMOTE2 LOCAL2 REMOTE3 LOCAL3

Reads BVKSFTP_HOST, BVKSFTP_PORT, BVKSFTP_USER, BVKSFTP_PASSWORD, BVKSFTP_KNOWN_HOSTS (else
~/.ssh/known_hosts is checked) and BVKSFTP_LIBRARY (else libbvkSFTP.so.3 from the system's
library path).
"""
import asyncio
import ctypes
import os
import sys

lib = ctypes.CDLL(os.environ.get("BVKSFTP_LIBRARY", "libbvkSFTP.so.3"))
Session = ctypes.c_void_p
DONE = ctypes.CFUNCTYPE(None, ctypes.c_void_p, Session, ctypes.c_int)
lib.bvk_sftp_new.restype = Session
for name, args in {"bvk_sftp_free": [Session],
                   "bvk_sftp_set_host": [Session, ctypes.c_char_p, ctypes.c_int],
                   "bvk_sftp_set_user": [Session, ctypes.c_char_p],
                   "bvk_sftp_set_password": [Session, ctypes.c_char_p],
                   "bvk_sftp_set_known_hosts": [Session, ctypes.c_char_p, ctypes.c_int],
                   "bvk_sftp_fd": [Session], "bvk_sftp_process": [Session],
                   "bvk_sftp_start_connect": [Session, DONE, ctypes.c_void_p],
                   "bvk_sftp_start_get": [Session, ctypes.c_char_p, ctypes.c_char_p, DONE,
                                          ctypes.c_void_p]}.items():
    getattr(lib, name).argtypes = args
lib.bvk_sftp_error_text.argtypes = [Session]
lib.bvk_sftp_error_text.restype = ctypes.c_char_p


class Download:
    """One session: connect, then fetch one file; `finished` resolves with the outcome."""

    def __init__(self, loop, remote, local):
        self.loop, self.remote, self.local = loop, remote, local
        self.finished = loop.create_future()
        self.sftp = lib.bvk_sftp_new()
        env = os.environ.get
        lib.bvk_sftp_set_host(self.sftp, env("BVKSFTP_HOST", "127.0.0.1").encode(),
                              int(env("BVKSFTP_PORT", "22")))
        lib.bvk_sftp_set_user(self.sftp, env("BVKSFTP_USER", "").encode())
        lib.bvk_sftp_set_password(self.sftp, env("BVKSFTP_PASSWORD", "").encode())
        known = env("BVKSFTP_KNOWN_HOSTS")
        lib.bvk_sftp_set_known_hosts(self.sftp, known.encode() if known else None, 0)
        self.on_connected, self.on_fetched = DONE(self.connected), DONE(self.fetched)
        self.fd = lib.bvk_sftp_fd(self.sftp)
        loop.add_reader(self.fd, lib.bvk_sftp_process, self.sftp)
        if lib.bvk_sftp_start_connect(self.sftp, self.on_connected, None) != 0:
            self.end(-1)

    def connected(self, user, sftp, result):
        if result != 0 or lib.bvk_sftp_start_get(self.sftp, self.remote.encode(),
                                                 self.local.encode(), self.on_fetched, None):
            self.end(result or -1)

    def fetched(self, user, sftp, result):
        self.end(result)

    def end(self, result):
        text = lib.bvk_sftp_error_text(self.sftp).decode()
        self.loop.remove_reader(self.fd)
        if not self.finished.done():
            self.finished.set_result((result, text))


async def main(pairs):
    loop = asyncio.get_running_loop()
    downloads = [Download(loop, remote, local) for remote, local in pairs]
    outcomes = await asyncio.wait_for(asyncio.gather(*(d.finished for d in downloads)), 60)
    failed = 0
    for download, (result, text) in zip(downloads, outcomes):
        if result == 0:
            print(f"fetched {download.remote}")
        else:
            print(f"{download.remote}: {result} {text}", file=sys.stderr)
            failed = 1
        lib.bvk_sftp_free(download.sftp)
    return failed


if __name__ == "__main__":
    if len(sys.argv) != 7:
        sys.exit(f"usage: {sys.argv[0]} REMOTE LOCAL REMOTE LOCAL REMOTE LOCAL")
    sys.exit(asyncio.run(main(list(zip(sys.argv[1::2], sys.argv[2::2])))))
