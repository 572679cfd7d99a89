"""Echo peer for the packet codec tests, built on paramiko's packet layer.

Prints its port, then serves connections one after another. On each connection the first
message arrives in the clear and carries a JSON configuration (algorithm names and the keys of
both directions); it is echoed in the clear, then both directions switch to the configured
algorithms and every further message is echoed until message 80, which is echoed last.
"""
import hashlib
import json
import logging
import socket
import sys
import warnings

warnings.filterwarnings("ignore")

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes  # noqa: E402
from paramiko.compress import ZlibCompressor, ZlibDecompressor  # noqa: E402
from paramiko.message import Message  # noqa: E402
from paramiko.packet import Packetizer  # noqa: E402

CIPHERS = {
    "3des-cbc": (algorithms.TripleDES, 8),
    "des-cbc": (algorithms.TripleDES, 8),  # an 8-byte key makes it single DES
    "blowfish-cbc": (algorithms.Blowfish, 8),
    "cast128-cbc": (algorithms.CAST5, 8),
    "aes128-cbc": (algorithms.AES, 16),
    "aes192-cbc": (algorithms.AES, 16),
    "aes256-cbc": (algorithms.AES, 16),
}
MACS = {"hmac-sha1": (hashlib.sha1, 20), "hmac-md5": (hashlib.md5, 16)}
STOP = 80


def echo(packetizer, ptype, message):
    reply = Message()
    reply.add_byte(bytes([ptype]))
    reply.add_bytes(message.asbytes())
    packetizer.send_message(reply)


def serve(connection):
    packetizer = Packetizer(connection)
    packetizer.set_log(logging.getLogger("packetizer_peer"))
    ptype, message = packetizer.read_message()
    config = json.loads(message.asbytes().decode())
    echo(packetizer, ptype, message)

    algorithm, block = CIPHERS[config["cipher"]]
    engine, mac_size = MACS[config["mac"]]
    up, down = config["up"], config["down"]
    decryptor = Cipher(algorithm(bytes.fromhex(up["key"])),
                       modes.CBC(bytes.fromhex(up["iv"]))).decryptor()
    encryptor = Cipher(algorithm(bytes.fromhex(down["key"])),
                       modes.CBC(bytes.fromhex(down["iv"]))).encryptor()
    packetizer.set_inbound_cipher(decryptor, block, engine, mac_size, bytes.fromhex(up["mac"]))
    packetizer.set_outbound_cipher(encryptor, block, engine, mac_size,
                                   bytes.fromhex(down["mac"]))
    if config["zlib"]:
        packetizer.set_inbound_compressor(ZlibDecompressor())
        packetizer.set_outbound_compressor(ZlibCompressor())
    while True:
        ptype, message = packetizer.read_message()
        echo(packetizer, ptype, message)
        if ptype == STOP:
            return


def main():
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(60)
    print(listener.getsockname()[1], flush=True)
    while True:
        connection, _ = listener.accept()
        connection.settimeout(20)
        try:
            serve(connection)
        except Exception as error:  # the test sees the connection end; say why on stderr
            print("packetizer_peer:", repr(error), file=sys.stderr, flush=True)
        finally:
            connection.close()


if __name__ == "__main__":
    main()
