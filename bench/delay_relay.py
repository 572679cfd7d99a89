#!/usr/bin/env python3
"""A TCP relay on loopback that holds every chunk for a fixed time in each direction.

    delay_relay.py LISTEN_PORT TARGET_PORT ONE_WAY_MS [--ready-file PATH]

Listens on 127.0.0.1:LISTEN_PORT and connects each accepted connection to
127.0.0.1:TARGET_PORT. Every chunk read from one side is written to the other ONE_WAY_MS
milliseconds after it arrived, in order, so a round trip through the relay costs twice that.
The relay itself never limits the rate: it reads as fast as the sender writes, up to a bound on
the bytes held per direction (a link that delays but does not throttle), so what limits a
transfer through it is the clients' own windows and requests in flight.

When the relay listens it writes its port to --ready-file (if given); it runs until it is
killed.
"""
import argparse
import asyncio
import collections
import os
import socket
import sys

CHUNK = 256 * 1024
# A direction holds at most this much before it stops reading: at 50 ms one way and 1 GB/s
# that is still more than the link would carry.
MAX_HELD = 128 * 1024 * 1024


async def pump(reader, writer, delay):
    held = collections.deque()
    held_bytes = 0
    arrived = asyncio.Event()
    room = asyncio.Event()
    room.set()
    done = False
    loop = asyncio.get_running_loop()

    async def read_side():
        nonlocal held_bytes, done
        try:
            while True:
                await room.wait()
                data = await reader.read(CHUNK)
                if not data:
                    break
                held.append((loop.time() + delay, data))
                held_bytes += len(data)
                if held_bytes >= MAX_HELD:
                    room.clear()
                arrived.set()
        except (ConnectionError, OSError):
            pass
        done = True
        arrived.set()

    async def write_side():
        nonlocal held_bytes
        try:
            while True:
                if not held:
                    if done:
                        break
                    arrived.clear()
                    await arrived.wait()
                    continue
                due, data = held[0]
                wait = due - loop.time()
                if wait > 0:
                    await asyncio.sleep(wait)
                held.popleft()
                held_bytes -= len(data)
                if held_bytes < MAX_HELD:
                    room.set()
                writer.write(data)
                await writer.drain()
            if writer.can_write_eof():
                writer.write_eof()
        except (ConnectionError, OSError):
            pass

    await asyncio.gather(read_side(), write_side())


async def serve(listen_port, target_port, delay, ready_file):
    async def on_client(client_reader, client_writer):
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target_port)
        except OSError:
            client_writer.close()
            return
        for w in (client_writer, server_writer):
            sock = w.get_extra_info("socket")
            if sock is not None:
                sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        await asyncio.gather(pump(client_reader, server_writer, delay),
                             pump(server_reader, client_writer, delay))
        for w in (client_writer, server_writer):
            w.close()

    server = await asyncio.start_server(on_client, "127.0.0.1", listen_port, backlog=1024)
    port = server.sockets[0].getsockname()[1]
    if ready_file:
        with open(ready_file + ".tmp", "w") as f:
            f.write(f"{port}\n")
        os.replace(ready_file + ".tmp", ready_file)
    async with server:
        await server.serve_forever()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("listen_port", type=int, help="0 picks a free port")
    parser.add_argument("target_port", type=int)
    parser.add_argument("one_way_ms", type=float)
    parser.add_argument("--ready-file")
    args = parser.parse_args()
    try:
        asyncio.run(serve(args.listen_port, args.target_port, args.one_way_ms / 1000.0,
                          args.ready_file))
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
