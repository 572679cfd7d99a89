#!/usr/bin/env python3
"""The Python package's download speed beside paramiko's, over loopback against the private
sshd of the tests: a 64 MiB file fetched by bvksftp.connect() (the command-line client's
settings), by Component with the component's own defaults, by paramiko, and three copies at
once by the asyncio client. Best of three runs each.

Usage (after a build): PYTHONPATH=python BVKSFTP_MODULE=build/libbvkSFTP.so.3 \
    python3 bench/python_bench.py [build/tests/bvk_private_sshd]
"""
import asyncio
import os
import pathlib
import subprocess
import sys
import tempfile
import time

import bvksftp
import bvksftp.aio

SIZE = 64 << 20
RUNS = 3


def best(step):
    times = []
    for _ in range(RUNS):
        start = time.perf_counter()
        step()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    program = sys.argv[1] if len(sys.argv) > 1 else "build/tests/bvk_private_sshd"
    server = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              text=True)
    try:
        host, port, user, password, root, known_hosts, _ = server.stdout.readline().split()
        port = int(port)
        source = pathlib.Path(root) / "bench.bin"
        source.write_bytes(os.urandom(SIZE))
        os.chown(source, pathlib.Path(root).stat().st_uid, pathlib.Path(root).stat().st_gid)
        local = tempfile.mkdtemp(prefix="bvk-bench-")
        target = os.path.join(local, "copy.bin")
        rows = []

        with bvksftp.connect(host, port, username=user, password=password,
                             known_hosts=known_hosts) as sftp:
            rows.append(("bvksftp.connect", best(lambda: sftp.get("bench.bin", target))))

        c = bvksftp.Component(Hostname=host, Port=port, Login=user, Password=password,
                              Blocking=True, KnownHostsFile=known_hosts,
                              HostKeyPolicy=bvksftp.HostKeyPolicyEnum.hostKeyStrict)
        with c:
            rows.append(("Component, its defaults",
                         best(lambda: c.GetFile(target, "bench.bin"))))

        try:
            import paramiko
        except ImportError:
            paramiko = None
        if paramiko is not None:
            transport = paramiko.Transport((host, port))
            transport.connect(username=user, password=password)
            client = paramiko.SFTPClient.from_transport(transport)
            rows.append(("paramiko", best(lambda: client.get("bench.bin", target))))
            transport.close()

        async def three():
            clients = await asyncio.gather(*[bvksftp.aio.connect(
                host, port, username=user, password=password, known_hosts=known_hosts)
                for _ in range(3)])
            start = time.perf_counter()
            await asyncio.gather(*[s.get("bench.bin", f"{target}.{i}")
                                   for i, s in enumerate(clients)])
            elapsed = time.perf_counter() - start
            await asyncio.gather(*[s.close() for s in clients])
            return elapsed

        rows.append(("bvksftp.aio, 3 files at once", min(asyncio.run(three())
                                                          for _ in range(RUNS)) / 3))
        print(f"{'client':32} {'s per 64 MiB':>12} {'MiB/s':>8}")
        for name, seconds in rows:
            print(f"{name:32} {seconds:12.3f} {SIZE / (1 << 20) / seconds:8.0f}")
    finally:
        server.stdin.close()
        server.wait(timeout=60)


if __name__ == "__main__":
    main()
