#!/usr/bin/python3
"""Writes and reads object-library files on its own, from the file layout alone: "KLIB1", 16 salt
bytes, then 0x02, a 12-byte nonce, the AES-256-GCM ciphertext and its 16-byte tag. The key is
PBKDF2-HMAC-SHA256 (200,000 iterations) of the UTF-8 passphrase under the salt's 32 lower-case
hex digits as text.

    klib_tool.py write FILE PASSPHRASE JSONFILE
    klib_tool.py read FILE PASSPHRASE        (the JSON on stdout)
"""
import os
import sys

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC


def derive(passphrase: str, salt: bytes) -> bytes:
    kdf = PBKDF2HMAC(algorithm=hashes.SHA256(), length=32, salt=salt.hex().encode("ascii"),
                     iterations=200000)
    return kdf.derive(passphrase.encode("utf-8"))


def main() -> int:
    mode, path, passphrase = sys.argv[1], sys.argv[2], sys.argv[3]
    if mode == "write":
        with open(sys.argv[4], "rb") as f:
            plain = f.read()
        salt, nonce = os.urandom(16), os.urandom(12)
        sealed = AESGCM(derive(passphrase, salt)).encrypt(nonce, plain, None)
        with open(path, "wb") as f:
            f.write(b"KLIB1" + salt + b"\x02" + nonce + sealed)
        return 0
    with open(path, "rb") as f:
        data = f.read()
    if data[:5] != b"KLIB1" or data[21] != 2:
        print("not a library file", file=sys.stderr)
        return 1
    plain = AESGCM(derive(passphrase, data[5:21])).decrypt(data[22:34], data[34:], None)
    sys.stdout.buffer.write(plain)
    return 0


if __name__ == "__main__":
    sys.exit(main())
