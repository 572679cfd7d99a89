"""An SFTP session written for paramiko, run by test_client.py twice against the same server:
as it is, and with its import line changed to `import bvksftp as paramiko`.

Usage: paramiko_session.py HOST PORT USER PASSWORD KNOWN_HOSTS LOCAL_FOLDER REMOTE_FOLDER
Prints one line per step; the last is "done".
"""
import errno
import os
import stat
import sys

import paramiko


def main():
    host, port, user, password, known_hosts, local, remote = sys.argv[1:8]
    client = paramiko.SSHClient()
    client.load_host_keys(known_hosts)
    client.set_missing_host_key_policy(paramiko.RejectPolicy())
    client.connect(host, port=int(port), username=user, password=password, look_for_keys=False,
                   allow_agent=False)
    sftp = client.open_sftp()

    source = os.path.join(local, "source.bin")
    with open(source, "wb") as f:
        f.write(os.urandom(700_000) + b"\xff" * 5)
    progress = []
    attributes = sftp.put(source, remote + "/sent.bin", callback=lambda done, total:
                          progress.append((done, total)))
    print("put", attributes.st_size, progress[-1])

    print("stat", sftp.stat(remote + "/sent.bin").st_size,
          stat.S_ISREG(sftp.stat(remote + "/sent.bin").st_mode))
    entries = {e.filename: e for e in sftp.listdir_attr(remote)}
    print("listdir_attr", sorted(entries), entries["sent.bin"].st_size)

    sftp.rename(remote + "/sent.bin", remote + "/renamed.bin")
    print("listdir", sorted(sftp.listdir(remote)))

    back = os.path.join(local, "back.bin")
    sftp.get(remote + "/renamed.bin", back)
    with open(source, "rb") as a, open(back, "rb") as b:
        print("get", a.read() == b.read())

    with sftp.open(remote + "/notes.txt", "w") as f:
        f.write("first line\n")
        f.write(b"second line\n")
    with sftp.open(remote + "/notes.txt", "r") as f:
        print("open", f.readline(), f.read())

    sftp.mkdir(remote + "/folder")
    sftp.chmod(remote + "/folder", 0o700)
    print("mkdir", oct(stat.S_IMODE(sftp.stat(remote + "/folder").st_mode)))
    sftp.rmdir(remote + "/folder")

    sftp.remove(remote + "/renamed.bin")
    sftp.remove(remote + "/notes.txt")
    print("remove", sftp.listdir(remote))

    for step in (lambda: sftp.stat(remote + "/missing"),
                 lambda: sftp.open(remote + "/missing", "r"),
                 lambda: sftp.remove(remote + "/missing")):
        try:
            step()
            print("missing: no error")
        except FileNotFoundError as e:
            print("missing", e.errno == errno.ENOENT)

    sftp.close()
    client.close()
    print("done")


if __name__ == "__main__":
    main()
