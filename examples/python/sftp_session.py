#!/usr/bin/env python3
"""Uploads a file, lists the remote folder with sizes and times, reads the file back: the
bvksftp client.

    BVKSFTP_HOST=127.0.0.1 BVKSFTP_PORT=2222 BVKSFTP_USER=me BVKSFTP_PASSWORD=... \
        python3 sftp_session.py notes.txt

The server's host key must be in ~/.ssh/known_hosts (or the file BVKSFTP_KNOWN_HOSTS names).
"""
import os
import sys
import time

import bvksftp


def main():
    local = sys.argv[1]
    with bvksftp.connect(os.environ.get("BVKSFTP_HOST", "127.0.0.1"),
                         int(os.environ.get("BVKSFTP_PORT", "22")),
                         username=os.environ["BVKSFTP_USER"],
                         password=os.environ["BVKSFTP_PASSWORD"],
                         known_hosts=os.environ.get("BVKSFTP_KNOWN_HOSTS")) as sftp:
        name = os.path.basename(local)
        sftp.put(local, name, callback=lambda done, total: print(f"sent {done} of {total}"))
        for entry in sftp.listdir_attr("."):
            when = time.strftime("%Y-%m-%d %H:%M", time.gmtime(entry.st_mtime))
            print(f"{entry.st_size:>10} {when} {entry.filename}")
        with sftp.open(name) as f:
            print(f.read().decode(), end="")
        try:
            sftp.stat("no-such-file")
        except FileNotFoundError as missing:
            print("as expected:", missing)


if __name__ == "__main__":
    try:
        main()
    except bvksftp.Error as failure:
        print(f"failed: {failure}", file=sys.stderr)  # "error 30050: Host key verification ..."
        sys.exit(1)
