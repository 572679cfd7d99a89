"""An agent socket that misbehaves, for the faults no real ssh-agent shows.

    fake_agent.py SOCKET MODE

Prints "ready" once listening. MODE: "close" reads the request and closes without an answer;
"garbage" answers with a key list whose count promises far more keys than it holds; "oversize"
announces an answer larger than any agent sends; "silent" reads and never answers; "refuse"
answers every request with SSH_AGENT_FAILURE.
"""
import socket
import struct
import sys


def answer(mode, request):
    if mode == "garbage":
        return struct.pack(">IBI", 5, 12, 0xFFFFFFF0)
    if mode == "oversize":
        return struct.pack(">I", 0x7FFFFFFF) + b"\x0c"
    if mode == "refuse":
        return struct.pack(">IB", 1, 5)
    return None


def main():
    path, mode = sys.argv[1], sys.argv[2]
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(8)
    print("ready", flush=True)
    held = []
    while True:
        client, _ = server.accept()
        request = client.recv(65536)
        if mode == "close" or not request:
            client.close()
            continue
        reply = answer(mode, request)
        if reply is None:
            held.append(client)  # silent: keep it open, say nothing
            continue
        client.sendall(reply)
        held.append(client)


main()
