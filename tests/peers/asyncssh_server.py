"""Scriptable SSH and SFTP server for the tests, on AsyncSSH.

Run as: /usr/bin/python3 -B -E -s asyncssh_server.py SETTINGS.json
It listens on 127.0.0.1 on a free port, prints "port N" and serves until it is terminated.
The settings (written by tests/support/peer_scripted.cpp) choose the algorithms, the
identification text, the login methods and their answers, what the session and the sftp
subsystem do, and the faults the SFTP server injects.
"""

import asyncio
import logging
import os
import random
import signal
import sys
import warnings

warnings.simplefilter('ignore')  # the legacy ciphers warn on import

import asyncssh  # noqa: E402
import asyncssh.constants  # noqa: E402
import asyncssh.packet  # noqa: E402
import asyncssh.sftp  # noqa: E402

from bvk_peer_common import (EventLog, Rule, announce_port, first_rule, load_settings, raw,  # noqa: E402
                             text)

settings = load_settings()
events = EventLog(settings.get('events'))
rules = [Rule(given) for given in settings.get('faults', [])]
# READ replies held back and sent in a shuffled order, and shortened at random (seeded, so a
# failing run can be repeated).
shuffle_reads = int(settings.get('shuffle_reads', 0))
short_reads = bool(settings.get('short_reads', False))
shuffler = random.Random(int(settings.get('shuffle_seed', 1)))
authorized = [asyncssh.import_public_key(line).public_data
              for line in settings.get('authorized_keys', [])]
disconnect = settings.get('disconnect')
transferred = 0  # file bytes read and written, for drop_after_bytes
dropped = set()  # connections already ended by drop_connection
connections = set()  # live connections, for SIGUSR2
sftp_servers = set()  # live SFTP sessions, for SIGUSR1


def drop_connection(conn):
    if conn in dropped:
        return
    dropped.add(conn)
    mode = settings.get('drop_mode', 'close')
    events.write('drop', mode)
    if mode == 'disconnect':
        conn.disconnect(asyncssh.DISC_CONNECTION_LOST, 'Dropped by the test server')
    elif mode == 'message':
        # The DISCONNECT alone, as a server sends it that ends in haste: the channels stay
        # open, so the client learns of the end from this message and nothing else. (The
        # public disconnect() closes every channel first.)
        conn._send_disconnect(asyncssh.DISC_CONNECTION_LOST, 'Dropped by the test server',
                              'en')
        conn._force_close(None)
    elif conn._transport:
        transport = conn._transport
        if mode == 'abort':
            transport.abort()
        else:
            # FIN after everything already queued, without an SSH DISCONNECT. Nothing more
            # is read or written, so the socket is never reset and every byte sent before
            # arrives; the client sees the connection end.
            transport.pause_reading()
            transport.write_eof()
            transport.write = lambda data: None


CHATTER_SECONDS = 0.1


async def chatter(conn):
    """IGNORE and DEBUG messages, one pair every CHATTER_SECONDS, until the connection ends."""
    events.write('chatter')
    try:
        while conn._transport is not None:
            conn.send_packet(asyncssh.constants.MSG_IGNORE, asyncssh.packet.String(b'x' * 16))
            conn.send_debug('still here')
            await asyncio.sleep(CHATTER_SECONDS)
    except Exception:  # the connection went away between two messages
        pass


def stall_with_chatter(conn, where):
    """A step that never finishes while the connection keeps sending empty messages."""
    if settings.get('chatter_at') != where:
        return None
    asyncio.get_event_loop().create_task(chatter(conn))
    return asyncio.get_event_loop().create_future()


class Server(asyncssh.SSHServer):
    def connection_made(self, conn):
        self._conn = conn
        connections.add(conn)
        events.write('connect')

    def connection_lost(self, exc):
        connections.discard(self._conn)
        events.write('connection-lost', exc or '')

    def auth_completed(self):
        info = self._conn.get_extra_info
        events.write('algorithms', info('recv_cipher'), info('send_cipher'), info('recv_mac'),
                     info('send_mac'), info('recv_compression'), info('send_compression'))

    def _disconnect_at(self, where):
        if disconnect and disconnect.get('at', 'begin') == where:
            events.write('disconnect', disconnect['reason'])
            self._conn.disconnect(int(disconnect['reason']), text(disconnect.get('text', '')))
            return True
        return False

    def begin_auth(self, username):
        events.write('begin-auth', username)
        if self._disconnect_at('begin'):
            return True
        return not settings.get('accept_none', False)

    def password_auth_supported(self):
        return 'password' in settings.get('auth', [])

    def validate_password(self, username, password):
        events.write('password', username, password)
        if self._disconnect_at('password'):
            return False
        stalled = stall_with_chatter(self._conn, 'password')
        if stalled is not None:
            return stalled
        return username == settings['username'] and password == text(settings['password'])

    def kbdint_auth_supported(self):
        return 'keyboard-interactive' in settings.get('auth', [])

    def get_kbdint_challenge(self, username, lang, submethods):
        events.write('kbdint', username, submethods)
        if self._disconnect_at('keyboard-interactive'):
            return False
        prompts = [(text(p), bool(echo)) for p, echo in settings.get('kbd_prompts', [])]
        return (text(settings.get('kbd_name', '')), text(settings.get('kbd_instructions', '')),
                '', prompts)

    def validate_kbdint_response(self, username, responses):
        events.write('kbdint-response', username, *responses)
        second = not getattr(self, '_kbd_first_done', False) and settings.get('kbd_second_prompts')
        key = 'kbd_second_answers' if getattr(self, '_kbd_first_done', False) else 'kbd_answers'
        expected = [text(a) for a in settings.get(key, [])]
        right = username == settings['username'] and list(responses) == expected
        if right and second:
            # A second round: returning a challenge asks the client again (RFC 4256 §3.4).
            self._kbd_first_done = True
            prompts = [(text(p), bool(echo)) for p, echo in second]
            return ('Second round', 'Enter the code', '', prompts)
        return right

    def public_key_auth_supported(self):
        return 'publickey' in settings.get('auth', [])

    def validate_public_key(self, username, key):
        known = key.public_data in authorized
        events.write('publickey', username, key.get_algorithm(), 'known' if known else 'unknown')
        if self._disconnect_at('publickey'):
            return False
        return username == settings['username'] and known

    def session_requested(self):
        # Only called when the sftp subsystem is not served (see listen() below).
        if settings.get('refuse_session'):
            events.write('session', 'refused')
            return False
        events.write('session', 'opened')
        return RefusingSession()


class RefusingSession(asyncssh.SSHServerSession):
    """A session that grants no shell, command or subsystem."""

    def subsystem_requested(self, subsystem):
        events.write('subsystem', subsystem, 'refused')
        return False

    def shell_requested(self):
        return False

    def exec_requested(self, command):
        return False


class SftpServer(asyncssh.SFTPServer):
    """The stock SFTP server rooted at the test folder, with every request logged and the
    scripted faults applied before the real work."""

    def __init__(self, chan):
        super().__init__(chan, chroot=raw(settings['root']))
        self._paths = {}  # open file object -> the path it was opened by
        sftp_servers.add(self)
        events.write('sftp-session')

    def exit(self):
        sftp_servers.discard(self)
        return super().exit()

    def _check(self, op, path):
        events.write('sftp', op, (path or b'').decode('utf-8', 'backslashreplace'))
        rule = first_rule(rules, op, path)
        if rule:
            given = rule.given
            events.write('fault', op, given['code'])
            raise asyncssh.SFTPError(int(given['code']), text(given.get('text', 'Scripted fault')))

    def _limit(self, data):
        """Passes at most drop_after_bytes file bytes in all; the connection ends right after
        the reply that reaches the limit. Returns what to send, or None for no reply."""
        global transferred
        limit = int(settings.get('drop_after_bytes', -1))
        if limit < 0:
            return data
        left = limit - transferred
        if left <= 0:
            drop_connection(self.connection)
            return None
        if len(data) >= left:
            data = data[:left]
            asyncio.get_event_loop().call_soon(drop_connection, self.connection)
        transferred += len(data)
        return data

    @staticmethod
    def _never():
        return asyncio.get_event_loop().create_future()

    def open(self, path, pflags, attrs):
        self._check('open', path)
        events.write('open-flags', pflags)
        truncating = settings.get('truncate_on_open', '')
        if pflags & asyncssh.constants.FXF_WRITE and (
                truncating == 'any-write' or
                (truncating == 'write-only' and not pflags & asyncssh.constants.FXF_READ)):
            pflags |= asyncssh.constants.FXF_TRUNC
        file_obj = super().open(path, pflags, attrs)
        self._paths[id(file_obj)] = path
        return file_obj

    def close(self, file_obj):
        self._check('close', self._paths.pop(id(file_obj), b''))
        return super().close(file_obj)

    def read(self, file_obj, offset, size):
        self._check('read', self._paths.get(id(file_obj), b''))
        stalled = stall_with_chatter(self.connection, 'read')
        if stalled is not None:
            return stalled
        if shuffle_reads or settings.get('limits'):
            events.write('read-length', size)
        if short_reads and size > 1 and shuffler.random() < 0.5:
            size = shuffler.randint(1, size - 1)  # fewer bytes than asked, never none
        eof_at = int(settings.get('eof_at', -1))
        if eof_at >= 0:
            if offset >= eof_at:
                raise asyncssh.SFTPEOFError()
            size = min(size, eof_at - offset)
        data = self._limit(super().read(file_obj, offset, size))
        return self._never() if data is None else data

    def write(self, file_obj, offset, data):
        self._check('write', self._paths.get(id(file_obj), b''))
        allowed = self._limit(data)
        if allowed is None:
            return self._never()
        result = super().write(file_obj, offset, allowed)
        return self._never() if len(allowed) < len(data) else result

    def fstat(self, file_obj):
        self._check('fstat', self._paths.get(id(file_obj), b''))
        return super().fstat(file_obj)

    def fsetstat(self, file_obj, attrs):
        self._check('fsetstat', self._paths.get(id(file_obj), b''))
        return super().fsetstat(file_obj, attrs)

    def listdir(self, path):
        self._check('opendir', path)
        names = list(super().listdir(path))
        # Names no file system holds ("a/b", "", "../x"), listed as the settings say.
        for extra in settings.get('extra_names', []):
            if raw(extra['path']) in path:
                names.append(asyncssh.SFTPName(
                    raw(extra['name']), b'-rw-r--r-- 1 0 0 0 Jan 1 00:00 x',
                    asyncssh.SFTPAttrs(permissions=int(extra['permissions']))))
        return names

    def lstat(self, path):
        return super().lstat(path)  # also runs for every entry of a listing; not logged

    def stat(self, path):
        self._check('stat', path)
        return super().stat(path)

    def setstat(self, path, attrs):
        self._check('setstat', path)
        return super().setstat(path, attrs)

    def remove(self, path):
        self._check('remove', path)
        return super().remove(path)

    def mkdir(self, path, attrs):
        self._check('mkdir', path)
        return super().mkdir(path, attrs)

    def rmdir(self, path):
        self._check('rmdir', path)
        return super().rmdir(path)

    def realpath(self, path):
        self._check('realpath', path)
        # Extended data (stderr) ahead of the reply: it shares the channel window with the
        # SFTP bytes, so the reply gets through only when the client counts it.
        stderr_bytes = int(settings.get('stderr_before_realpath', 0))
        if stderr_bytes > 0:
            self.channel.write_stderr(b'e' * stderr_bytes)
        return super().realpath(path)

    def rename(self, oldpath, newpath):
        self._check('rename', oldpath)
        return super().rename(oldpath, newpath)


def close_channels():
    """SIGUSR1: the server closes every SFTP session's channel (CHANNEL_CLOSE)."""
    events.write('close-channels', len(sftp_servers))
    for server in list(sftp_servers):
        server.channel.close()


def drop_connections():
    """SIGUSR2: every connection ends as drop_mode says."""
    for conn in list(connections):
        drop_connection(conn)


def hook_lstat_and_readdir():
    """LSTAT and READDIR requests are served by the protocol handler itself (lstat() is also
    used for every listing entry), so their faults and log lines are added around it."""
    handler = asyncssh.sftp.SFTPServerHandler
    table = handler._packet_handlers
    original_lstat = table[asyncssh.sftp.FXP_LSTAT]
    original_readdir = table[asyncssh.sftp.FXP_READDIR]

    async def process_lstat(self, packet):
        path = asyncssh.packet.SSHPacket(packet.get_remaining_payload()).get_string()
        self._server._check('lstat', path)
        return await original_lstat(self, packet)

    async def process_readdir(self, packet):
        self._server._check('readdir', b'')
        names, at_end = await original_readdir(self, packet)
        events.write('readdir-names', len(names))
        return names, at_end

    table[asyncssh.sftp.FXP_LSTAT] = process_lstat
    table[asyncssh.sftp.FXP_READDIR] = process_readdir


def hook_read_shuffle():
    """READs are held until shuffle_reads of them wait (or a few milliseconds pass without
    another) and then answered in a shuffled order. Any other request first lets the held
    READs be answered, as a server that works through its queue does."""
    if shuffle_reads <= 0:
        return
    handler = asyncssh.sftp.SFTPServerHandler
    original = handler._process_packet

    async def answer_held(self):
        held = getattr(self, '_bvk_held', [])
        self._bvk_held = []
        shuffler.shuffle(held)
        for pkttype, pktid, packet in held:
            await original(self, pkttype, pktid, packet)

    def answer_later(self):
        self._bvk_timer = None
        asyncio.ensure_future(answer_held(self))

    async def process_packet(self, pkttype, pktid, packet):
        if pkttype != asyncssh.sftp.FXP_READ:
            await answer_held(self)
            return await original(self, pkttype, pktid, packet)
        if not hasattr(self, '_bvk_held'):
            self._bvk_held = []
        self._bvk_held.append((pkttype, pktid, packet))
        if len(self._bvk_held) >= shuffle_reads:
            await answer_held(self)
        elif getattr(self, '_bvk_timer', None) is None:
            self._bvk_timer = asyncio.get_event_loop().call_later(0.005, answer_later, self)

    handler._process_packet = process_packet


class Limits:
    """The answer to limits@openssh.com: packet, read and write length, open handles."""

    def __init__(self, values):
        self._values = values

    def encode(self, version):
        return b''.join(v.to_bytes(8, 'big') for v in self._values)


def hook_limits():
    """With `limits` set, VERSION names limits@openssh.com and its request is answered."""
    given = settings.get('limits')
    if not given:
        return
    handler = asyncssh.sftp.SFTPServerHandler
    name = b'limits@openssh.com'
    handler._extensions = handler._extensions + [(name, b'1')]
    handler._return_types = dict(handler._return_types)
    handler._return_types[name] = asyncssh.sftp.FXP_EXTENDED_REPLY

    async def process_limits(self, packet):
        events.write('sftp', 'limits', '')
        return Limits([int(v) for v in given])

    handler._packet_handlers = dict(handler._packet_handlers)
    handler._packet_handlers[name] = process_limits


def listen_options():
    options = {
        'server_factory': Server,
        'server_host_keys': [asyncssh.read_private_key(path) for path in settings['host_keys']],
        'allow_scp': False,
        'login_timeout': 60,
    }
    if not settings.get('refuse_session') and not settings.get('refuse_subsystem'):
        options['sftp_factory'] = SftpServer
    names = {'kex': 'kex_algs', 'ciphers': 'encryption_algs', 'macs': 'mac_algs',
             'compression': 'compression_algs', 'host_key_algs': 'signature_algs'}
    for key, option in names.items():
        if settings.get(key):
            options[option] = settings[key]
    if settings.get('server_version'):
        options['server_version'] = text(settings['server_version'])
    for key in ('rekey_bytes', 'window', 'max_pktsize'):
        if settings.get(key):
            options[key] = int(settings[key])
    return options


async def main():
    logging.basicConfig(stream=sys.stderr, level=settings.get('log_level', 'INFO'),
                        format='%(asctime)s %(name)s %(levelname)s %(message)s')
    if settings.get('names_per_reply'):
        asyncssh.sftp._MAX_READDIR_NAMES = int(settings['names_per_reply'])
    hook_lstat_and_readdir()
    hook_read_shuffle()
    hook_limits()
    loop = asyncio.get_running_loop()
    loop.add_signal_handler(signal.SIGUSR1, close_channels)
    loop.add_signal_handler(signal.SIGUSR2, drop_connections)
    server = await asyncssh.listen('127.0.0.1', 0, **listen_options())
    announce_port(server.sockets[0].getsockname()[1])
    await asyncio.Event().wait()


if __name__ == '__main__':
    os.umask(0o022)
    asyncio.run(main())
