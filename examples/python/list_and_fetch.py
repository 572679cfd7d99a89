#!/usr/bin/env python3
"""Connects, lists the remote folder and prints a remote file: the bvksftp Python package.

    BVKSFTP_HOST=127.0.0.1 BVKSFTP_PORT=2222 BVKSFTP_USER=me BVKSFTP_PASSWORD=... \
        python3 list_and_fetch.py notes.txt
"""
import os
import sys

import bvksftp


def main():
    remote = sys.argv[1] if len(sys.argv) > 1 else None
    with bvksftp.Component(Hostname=os.environ.get("BVKSFTP_HOST", "127.0.0.1"),
                           Port=int(os.environ.get("BVKSFTP_PORT", "22")),
                           Login=os.environ["BVKSFTP_USER"],
                           Password=os.environ["BVKSFTP_PASSWORD"],
                           Blocking=True) as sftp:
        print("server:", sftp.RemoteIdentification)
        print("folder:", sftp.RealPath("."))
        print(sftp.ListNames("."))
        if remote:
            print(sftp.GetData(remote), end="")


if __name__ == "__main__":
    try:
        main()
    except bvksftp.Error as failure:
        print(f"failed: {failure}", file=sys.stderr)  # "error 30015: Invalid username ..."
        sys.exit(1)
