"""SSH and SFTP server for the tests that must send something exactly as written, on paramiko.

Run as: /usr/bin/python3 -B -E -s paramiko_server.py SETTINGS.json
It listens on 127.0.0.1 on a free port, prints "port N" and serves until it is terminated.
The settings (written by tests/support/peer_scripted.cpp) give the whole identification line
(any version, e.g. "SSH-1.99-x" or "SSH-1.5-x"), raw bytes to send before it, the
algorithms and login methods, and SFTP replies to send instead of the real ones: a chosen
status code (passed on unchanged, also 9 or 31), a reply of another type, another request id,
raw packet bytes, silence, or a dropped connection.
"""

import logging
import os
import posixpath
import socket
import struct
import sys
import threading
import warnings

warnings.simplefilter('ignore')

import paramiko  # noqa: E402
from paramiko.message import Message  # noqa: E402
from paramiko.sftp import CMD_STATUS  # noqa: E402

from bvk_peer_common import (SFTP_REQUESTS, EventLog, Rule, announce_port, first_rule,  # noqa: E402
                             load_settings, raw, text)

settings = load_settings()
events = EventLog(settings.get('events'))
rules = [Rule(given) for given in settings.get('replies', [])]
rules_lock = threading.Lock()
authorized = [line.split()[1] for line in settings.get('authorized_keys', [])]
root = settings['root']

# Requests whose first field is a path; the others begin with a handle.
PATH_REQUESTS = {'open', 'lstat', 'setstat', 'opendir', 'remove', 'mkdir', 'rmdir', 'realpath',
                 'stat', 'rename', 'readlink', 'symlink'}


def load_key(path):
    with open(path) as f:
        head = f.readline()
    if 'DSA' in head:
        return paramiko.DSSKey.from_private_key_file(path)
    return paramiko.RSAKey.from_private_key_file(path)


class Server(paramiko.ServerInterface):
    def __init__(self, transport):
        self._transport = transport

    def get_allowed_auths(self, username):
        return ','.join(settings.get('auth', []))

    def check_auth_none(self, username):
        events.write('auth-none', username)
        if settings.get('accept_none'):
            return paramiko.AUTH_SUCCESSFUL
        return paramiko.AUTH_FAILED

    def check_auth_password(self, username, password):
        events.write('password', username, password)
        if 'password' in settings.get('auth', []) and username == settings['username'] and \
                password == text(settings['password']):
            return paramiko.AUTH_SUCCESSFUL
        return paramiko.AUTH_FAILED

    def check_auth_publickey(self, username, key):
        known = key.get_base64() in authorized
        events.write('publickey', username, key.get_name(), 'known' if known else 'unknown')
        if 'publickey' in settings.get('auth', []) and username == settings['username'] and known:
            return paramiko.AUTH_SUCCESSFUL
        return paramiko.AUTH_FAILED

    def check_auth_interactive(self, username, submethods):
        events.write('kbdint', username, submethods)
        if 'keyboard-interactive' not in settings.get('auth', []):
            return paramiko.AUTH_FAILED
        self._username = username
        query = paramiko.InteractiveQuery(text(settings.get('kbd_name', '')),
                                          text(settings.get('kbd_instructions', '')))
        for prompt, echo in settings.get('kbd_prompts', []):
            query.add_prompt(text(prompt), bool(echo))
        return query

    def check_auth_interactive_response(self, responses):
        events.write('kbdint-response', self._username, *responses)
        expected = [text(a) for a in settings.get('kbd_answers', [])]
        if self._username == settings['username'] and list(responses) == expected:
            return paramiko.AUTH_SUCCESSFUL
        return paramiko.AUTH_FAILED

    def check_channel_request(self, kind, chanid):
        t = self._transport
        events.write('algorithms', t.remote_cipher, t.local_cipher, t.remote_mac, t.local_mac,
                     t.remote_compression, t.local_compression)
        if kind == 'session' and not settings.get('refuse_session'):
            events.write('session', 'opened')
            return paramiko.OPEN_SUCCEEDED
        events.write('session', 'refused')
        return paramiko.OPEN_FAILED_ADMINISTRATIVELY_PROHIBITED

    def check_channel_subsystem_request(self, channel, name):
        if settings.get('refuse_subsystem'):
            events.write('subsystem', name, 'refused')
            return False
        events.write('subsystem', name, 'started')
        return super().check_channel_subsystem_request(channel, name)


class Handle(paramiko.SFTPHandle):
    def stat(self):
        # FSTAT, and check-file of a whole file, which asks for the size first.
        try:
            return paramiko.SFTPAttributes.from_stat(os.fstat(self.readfile.fileno()))
        except OSError as e:
            return errno_status(e)


def errno_status(error):
    return paramiko.SFTPServer.convert_errno(error.errno)


class Folder(paramiko.SFTPServerInterface):
    """A plain file server over the test folder; "/" is the folder itself."""

    def _real(self, path):
        return os.path.join(root, posixpath.normpath('/' + path).lstrip('/'))

    def canonicalize(self, path):
        return posixpath.normpath('/' + path)

    def list_folder(self, path):
        try:
            real = self._real(path)
            entries = []
            for name in os.listdir(real):
                attr = paramiko.SFTPAttributes.from_stat(os.lstat(os.path.join(real, name)))
                attr.filename = name
                entries.append(attr)
            return entries
        except OSError as e:
            return errno_status(e)

    def stat(self, path):
        try:
            return paramiko.SFTPAttributes.from_stat(os.stat(self._real(path)))
        except OSError as e:
            return errno_status(e)

    def lstat(self, path):
        try:
            return paramiko.SFTPAttributes.from_stat(os.lstat(self._real(path)))
        except OSError as e:
            return errno_status(e)

    def open(self, path, flags, attr):
        try:
            mode = attr.st_mode if attr and attr._flags & attr.FLAG_PERMISSIONS else 0o644
            fd = os.open(self._real(path), flags, mode)
            if flags & os.O_WRONLY:
                fmode = 'ab' if flags & os.O_APPEND else 'wb'
            elif flags & os.O_RDWR:
                fmode = 'a+b' if flags & os.O_APPEND else 'r+b'
            else:
                fmode = 'rb'
            f = os.fdopen(fd, fmode)
        except OSError as e:
            return errno_status(e)
        handle = Handle(flags)
        handle.filename = path
        handle.readfile = f
        handle.writefile = f
        return handle

    def remove(self, path):
        return self._call(os.remove, path)

    def symlink(self, target_path, path):
        # The target as given: a relative link stays relative.
        try:
            os.symlink(target_path, self._real(path))
            return paramiko.SFTP_OK
        except OSError as e:
            return errno_status(e)

    def rmdir(self, path):
        return self._call(os.rmdir, path)

    def mkdir(self, path, attr):
        return self._call(os.mkdir, path)

    def rename(self, oldpath, newpath):
        try:
            os.rename(self._real(oldpath), self._real(newpath))
            return paramiko.SFTP_OK
        except OSError as e:
            return errno_status(e)

    def chattr(self, path, attr):
        try:
            paramiko.SFTPServer.set_file_attr(self._real(path), attr)
            return paramiko.SFTP_OK
        except OSError as e:
            return errno_status(e)

    def _call(self, function, path):
        try:
            function(self._real(path))
            return paramiko.SFTP_OK
        except OSError as e:
            return errno_status(e)


class SftpServer(paramiko.SFTPServer):
    """Serves requests normally unless a scripted reply rule matches."""

    def _send_server_version(self):
        # paramiko's own VERSION (check-file with md5 and sha1), then the pairs a test asks for.
        t, data = self._read_packet()
        if t != paramiko.sftp.CMD_INIT:
            raise paramiko.SFTPError('Incompatible sftp protocol')
        version = struct.unpack('>I', data[:4])[0]
        msg = Message()
        msg.add_int(3)
        msg.add_string('check-file')
        msg.add_string('md5,sha1')
        for name, value in settings.get('extensions', []):
            msg.add_string(raw(name))
            msg.add_string(raw(value))
        self._send_packet(paramiko.sftp.CMD_VERSION, msg)
        return version

    def _request_path(self, op, msg):
        peek = Message(msg.get_remainder())
        first = peek.get_binary()
        if op in PATH_REQUESTS:
            return first
        handle = self.file_table.get(first) or self.folder_table.get(first)
        name = getattr(handle, 'filename', None) if handle is not None else None
        return name.encode('utf-8', 'surrogateescape') if isinstance(name, str) else b''

    def _process(self, t, request_number, msg):
        op = SFTP_REQUESTS.get(t, str(t))
        try:
            path = self._request_path(op, msg)
        except Exception:
            path = b''
        events.write('sftp', op, path.decode('utf-8', 'backslashreplace'))
        with rules_lock:
            rule = first_rule(rules, op, path)
        if rule is None:
            return super()._process(t, request_number, msg)
        given = rule.given
        action = given['action']
        events.write('reply', op, action)
        if action == 'status':
            # Sent as given: paramiko passes any code through.
            self._response(request_number, CMD_STATUS, int(given['code']),
                           text(given.get('text', '')), '')
        elif action == 'reply':
            body = struct.pack('>I', request_number) + bytes.fromhex(given.get('body_hex', ''))
            self._send_packet(int(given['type']), body)
        elif action == 'wrong_id':
            super()._process(t, (request_number + int(given.get('id_delta', 1))) & 0xffffffff, msg)
        elif action == 'raw':
            self._write_all(bytes.fromhex(given['hex']))
        elif action == 'drop':
            self.transport.close()
        elif action == 'silent':
            pass
        else:
            raise ValueError('unknown reply action %r' % action)

    @property
    def transport(self):
        return self.sock.get_transport()


def configure(transport):
    transport.local_version = text(settings['ident'])
    for path in settings['host_keys']:
        transport.add_server_key(load_key(path))
    options = transport.get_security_options()
    for key, field in (('kex', 'kex'), ('ciphers', 'ciphers'), ('macs', 'digests'),
                       ('host_key_algs', 'key_types'), ('compression', 'compression')):
        if settings.get(key):
            setattr(options, field, tuple(settings[key]))
    transport.set_subsystem_handler('sftp', SftpServer, Folder)


def serve(client):
    events.write('connect')
    try:
        if settings.get('pre_ident'):
            client.sendall(raw(settings['pre_ident']))
        transport = paramiko.Transport(client)
        configure(transport)
        transport.start_server(server=Server(transport))
        # Channels are served by paramiko's own threads; keep the accepted ones referenced.
        channels = []
        while transport.is_active():
            channel = transport.accept(1)
            if channel is not None:
                channels.append(channel)
    except Exception as e:  # one failed connection does not end the server
        logging.getLogger('bvk').info('connection ended: %r', e)
    events.write('connection-lost')


def main():
    logging.basicConfig(stream=sys.stderr, level=settings.get('log_level', 'INFO'),
                        format='%(asctime)s %(name)s %(levelname)s %(message)s')
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(('127.0.0.1', 0))
    listener.listen(16)
    announce_port(listener.getsockname()[1])
    while True:
        client, _ = listener.accept()
        threading.Thread(target=serve, args=(client,), daemon=True).start()


if __name__ == '__main__':
    main()
