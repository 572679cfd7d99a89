"""What the scripted test servers share: reading their settings, the event log, SFTP rules.

The C++ fixture writes the settings as JSON. Its strings carry bytes: every byte from 0x80 up
arrives as one character U+0080..U+00FF, so raw() gives the exact bytes back and text() reads
them as UTF-8.
"""

import json
import sys
import threading

# SFTP request types (draft-ietf-secsh-filexfer-02) by the names the rules use.
SFTP_REQUESTS = {
    3: 'open', 4: 'close', 5: 'read', 6: 'write', 7: 'lstat', 8: 'fstat', 9: 'setstat',
    10: 'fsetstat', 11: 'opendir', 12: 'readdir', 13: 'remove', 14: 'mkdir', 15: 'rmdir',
    16: 'realpath', 17: 'stat', 18: 'rename', 19: 'readlink', 20: 'symlink',
}


def raw(value):
    return value.encode('latin-1')


def text(value):
    return raw(value).decode('utf-8', 'surrogateescape')


def load_settings():
    if len(sys.argv) != 2:
        sys.exit('usage: %s SETTINGS.json' % sys.argv[0])
    with open(sys.argv[1], encoding='utf-8') as f:
        return json.load(f)


class EventLog:
    """One line per event, fields separated by tabs, written at once so tests can read it."""

    def __init__(self, path):
        self._file = open(path, 'a', encoding='utf-8', errors='backslashreplace') if path else None
        self._lock = threading.Lock()

    def write(self, *fields):
        if not self._file:
            return
        line = '\t'.join(str(f).replace('\t', ' ').replace('\n', ' ') for f in fields)
        with self._lock:
            self._file.write(line + '\n')
            self._file.flush()


class Rule:
    """A scripted SFTP behaviour: for requests of one kind whose path contains `path`, after
    `skip` matching requests, apply to the next `count` (0: all of them)."""

    def __init__(self, given):
        self.given = given
        self.op = given['op']
        self.path = raw(given.get('path', ''))
        self.skip = int(given.get('skip', 0))
        self.count = int(given.get('count', 0))
        self.seen = 0
        self.applied = 0

    def take(self, op, path):
        if op != self.op or self.path not in (path or b''):
            return False
        self.seen += 1
        if self.seen <= self.skip:
            return False
        if self.count and self.applied >= self.count:
            return False
        self.applied += 1
        return True


def first_rule(rules, op, path):
    for rule in rules:
        if rule.take(op, path):
            return rule
    return None


def announce_port(port):
    """The C++ side waits for this line on stdout."""
    sys.stdout.write('port %d\n' % port)
    sys.stdout.flush()
