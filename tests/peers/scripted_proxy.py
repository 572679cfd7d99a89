"""A proxy that follows a script, for what real proxies do not do: replies split at every
byte, the server's identification in the same segment as the proxy's reply, garbage, silence,
a close in the middle of the handshake; and an NTLM proxy that issues a fixed challenge and
checks the client's answer against the published MS-NLMP values.

Settings (JSON): {"events": PATH, "upstream": PORT, "steps": [STEP, ...]}. Steps, in order:
  {"read": N}                   read exactly N bytes
  {"read_header": true}         read up to and including an empty line
  {"ident": true}               connect to the upstream server and read its identification
                                line; the next "send" carries it behind its own bytes
  {"send": HEX, "split": K, "delay_ms": D}
                                send the bytes K at a time (0: at once), D ms apart
  {"ntlm": {"user": U, "domain": D, "workstation": W}}
                                the NTLM exchange (below)
  {"relay": true}               connect upstream (unless "ident" did) and relay both ways
  {"close": true}               close the connection
  {"silent": true}              keep the connection open and say nothing
Event lines: "received HEX" for each read step, "ntlm ok" or "ntlm mismatch WHAT".
Prints "port N" once it listens on 127.0.0.1.
"""

import asyncio
import base64
import json
import re
import struct
import sys

from bvk_peer_common import EventLog, load_settings

CHALLENGE = bytes.fromhex('0123456789abcdef')
# MS-NLMP 4.2.2, password "Password", the challenge above.
NT_RESPONSE = bytes.fromhex('67c43011f30298a2ad35ece64f16331c44bdbed927841f94')
LM_RESPONSE = bytes.fromhex('98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13')
NEGOTIATE = 'TlRMTVNTUAABAAAAA7IAAAAAAAAAAAAAAAAAAAAAAAA='


def challenge_message():
    # Signature, type 2, empty target name at 48, flags (UNICODE | NTLM | ALWAYS_SIGN),
    # challenge, reserved, empty target information.
    return (b'NTLMSSP\0' + struct.pack('<IHHII', 2, 0, 0, 48, 0x00008201) + CHALLENGE +
            b'\0' * 8 + struct.pack('<HHI', 0, 0, 48))


def field(message, offset):
    length, _, at = struct.unpack_from('<HHI', message, offset)
    return message[at:at + length]


class Script:
    def __init__(self, settings, log):
        self.steps = settings['steps']
        self.upstream_port = settings.get('upstream', 0)
        self.log = log

    async def run(self, reader, writer):
        upstream = None
        held = b''
        try:
            for step in self.steps:
                if 'read' in step:
                    data = await reader.readexactly(step['read'])
                    self.log.write('received', data.hex())
                elif 'read_header' in step:
                    data = await reader.readuntil(b'\r\n\r\n')
                    self.log.write('received', data.hex())
                elif 'ident' in step:
                    upstream = await asyncio.open_connection('127.0.0.1', self.upstream_port)
                    held = await upstream[0].readline()
                elif 'send' in step:
                    await self.send(writer, bytes.fromhex(step['send']) + held,
                                    step.get('split', 0), step.get('delay_ms', 0))
                    held = b''
                elif 'ntlm' in step:
                    await self.ntlm(reader, writer, step['ntlm'])
                elif 'relay' in step:
                    if upstream is None:
                        upstream = await asyncio.open_connection('127.0.0.1', self.upstream_port)
                    await self.relay(reader, writer, upstream)
                    return
                elif 'close' in step:
                    break
                elif 'silent' in step:
                    await asyncio.sleep(3600)
        except (asyncio.IncompleteReadError, ConnectionError):
            pass
        finally:
            writer.close()
            if upstream is not None:
                upstream[1].close()

    async def send(self, writer, data, split, delay_ms):
        if split <= 0:
            writer.write(data)
            await writer.drain()
            return
        for i in range(0, len(data), split):
            writer.write(data[i:i + split])
            await writer.drain()
            await asyncio.sleep(delay_ms / 1000.0)

    async def ntlm(self, reader, writer, expected):
        first = (await reader.readuntil(b'\r\n\r\n')).decode('latin-1')
        m = re.search(r'Proxy-Authorization: NTLM (\S+)\r\n', first)
        if not m or m.group(1) != NEGOTIATE:
            self.log.write('ntlm', 'mismatch', 'negotiate')
        body = b'<html>authentication required</html>'
        reply = ('HTTP/1.1 407 Proxy Authentication Required\r\n'
                 'Proxy-Authenticate: NTLM %s\r\nContent-Length:%d\r\n\r\n' %
                 (base64.b64encode(challenge_message()).decode(), len(body))).encode()
        # The body comes later than the header and in pieces: the client must skip it, not
        # take it for the next reply.
        await self.send(writer, reply, 0, 0)
        await self.send(writer, body, 5, 20)
        second = (await reader.readuntil(b'\r\n\r\n')).decode('latin-1')
        m = re.search(r'Proxy-Authorization: NTLM (\S+)\r\n', second)
        problems = []
        if not m:
            problems.append('no-authorization')
        else:
            message = base64.b64decode(m.group(1))
            if message[:8] != b'NTLMSSP\0' or struct.unpack_from('<I', message, 8)[0] != 3:
                problems.append('header')
            if field(message, 12) != LM_RESPONSE:
                problems.append('lm-response')
            if field(message, 20) != NT_RESPONSE:
                problems.append('nt-response')
            for name, offset in (('domain', 28), ('user', 36), ('workstation', 44)):
                if field(message, offset) != expected[name].encode('utf-16-le'):
                    problems.append(name)
            if struct.unpack_from('<I', message, 60)[0] != 0x00008201:
                problems.append('flags')
        if problems:
            self.log.write('ntlm', 'mismatch', ','.join(problems))
            await self.send(writer, b'HTTP/1.0 407 Proxy Authentication Required\r\n\r\n', 0, 0)
            raise ConnectionError('refused')
        self.log.write('ntlm', 'ok')
        await self.send(writer, b'HTTP/1.0 200 Connection established\r\n\r\n', 0, 0)

    async def relay(self, reader, writer, upstream):
        async def pipe(source, sink):
            try:
                while True:
                    data = await source.read(65536)
                    if not data:
                        break
                    sink.write(data)
                    await sink.drain()
            except ConnectionError:
                pass
            finally:
                sink.close()
        await asyncio.gather(pipe(reader, upstream[1]), pipe(upstream[0], writer))


async def main():
    settings = load_settings()
    script = Script(settings, EventLog(settings.get('events')))
    server = await asyncio.start_server(script.run, '127.0.0.1', 0)
    print('port %d' % server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


if __name__ == '__main__':
    asyncio.run(main())
