#!/usr/bin/env python3
"""Downloads three remote files at the same time from one asyncio loop, one connection each:
the bvksftp asyncio client.

    BVKSFTP_HOST=127.0.0.1 BVKSFTP_PORT=2222 BVKSFTP_USER=me BVKSFTP_PASSWORD=... \
        python3 three_at_once.py a.bin b.bin c.bin

The server's host key must be in ~/.ssh/known_hosts (or the file BVKSFTP_KNOWN_HOSTS names).
"""
import asyncio
import os
import sys

import bvksftp.aio


async def fetch(name, settings):
    async with bvksftp.aio.connect(**settings) as sftp:
        size = (await sftp.stat(name)).st_size
        await sftp.get(name, os.path.basename(name) + ".copy")
        print(f"{name}: {size} bytes")


async def main(names):
    settings = dict(hostname=os.environ.get("BVKSFTP_HOST", "127.0.0.1"),
                    port=int(os.environ.get("BVKSFTP_PORT", "22")),
                    username=os.environ["BVKSFTP_USER"], password=os.environ["BVKSFTP_PASSWORD"],
                    known_hosts=os.environ.get("BVKSFTP_KNOWN_HOSTS"))
    await asyncio.gather(*(fetch(name, settings) for name in names))


if __name__ == "__main__":
    try:
        asyncio.run(main(sys.argv[1:]))
    except bvksftp.Error as failure:
        print(f"failed: {failure}", file=sys.stderr)
        sys.exit(1)
