"""A scripted SSH server on 127.0.0.1 for the authentication and channel tests.

usage: auth_server.py MODE
  kbdint     keyboard-interactive only, two prompts ("Password: ", "Token: "); accepts the
             answers "first" and "424242"
  nosftp     password "pw" accepted, but no sftp subsystem: the request is refused
Prints "PORT <n>" once listening, then serves until terminated.
"""
import asyncio
import sys
import warnings

warnings.simplefilter("ignore")
import asyncssh  # noqa: E402

MODE = sys.argv[1]
EXPECTED_ANSWERS = ["first", "424242"]


class NoSftpSession(asyncssh.SSHServerSession):
    def subsystem_requested(self, subsystem):
        return False


class Server(asyncssh.SSHServer):
    def session_requested(self):
        return NoSftpSession() if MODE == "nosftp" else False

    def begin_auth(self, username):
        return True

    def password_auth_supported(self):
        return MODE == "nosftp"

    def validate_password(self, username, password):
        return password == "pw"

    def kbdint_auth_supported(self):
        return MODE == "kbdint"

    def get_kbdint_challenge(self, username, lang, submethods):
        return "", "", "", [("Password: ", False), ("Token: ", True)]

    def validate_kbdint_response(self, username, responses):
        print("ANSWERS " + "|".join(responses), flush=True)
        return list(responses) == EXPECTED_ANSWERS


async def main():
    key = asyncssh.generate_private_key("ssh-rsa")
    options = dict(
        server_host_keys=[key],
        server_factory=Server,
        kex_algs=["diffie-hellman-group1-sha1"],
        encryption_algs=["aes128-cbc"],
        mac_algs=["hmac-sha1"],
        compression_algs=["none"],
        signature_algs=["ssh-rsa"],
    )
    if MODE == "kbdint":
        options["sftp_factory"] = asyncssh.SFTPServer
    server = await asyncssh.listen("127.0.0.1", 0, **options)
    port = server.sockets[0].getsockname()[1]
    print("PORT %d" % port, flush=True)
    await asyncio.Event().wait()


asyncio.run(main())
