#!/usr/bin/env python3
"""Writes and reads task files on its own, from the file layout alone: "KTASK1", 16 salt bytes,
then 0x02, a 12-byte nonce, the AES-256-GCM ciphertext and its 16-byte tag. The key is
PBKDF2-HMAC-SHA256 (200,000 iterations) of the passphrase under the salt's 32 lower-case hex
digits as text, derived by `openssl kdf`.

    ktask_tool.py write FILE PASSPHRASE JSONFILE
    ktask_tool.py read FILE PASSPHRASE        (the JSON on stdout)
"""
import os
import subprocess
import sys

from cryptography.hazmat.primitives.ciphers.aead import AESGCM


def derive(passphrase: str, salt: bytes) -> bytes:
    out = subprocess.run(
        ["openssl", "kdf", "-binary", "-keylen", "32", "-kdfopt", "digest:SHA256",
         "-kdfopt", "pass:" + passphrase, "-kdfopt", "salt:" + salt.hex(),
         "-kdfopt", "iter:200000", "PBKDF2"],
        capture_output=True, check=True).stdout
    assert len(out) == 32
    return out


def main() -> int:
    mode, path, passphrase = sys.argv[1], sys.argv[2], sys.argv[3]
    if mode == "write":
        with open(sys.argv[4], "rb") as f:
            plain = f.read()
        salt, nonce = os.urandom(16), os.urandom(12)
        sealed = AESGCM(derive(passphrase, salt)).encrypt(nonce, plain, None)
        with open(path, "wb") as f:
            f.write(b"KTASK1" + salt + b"\x02" + nonce + sealed)
        return 0
    with open(path, "rb") as f:
        data = f.read()
    if data[:6] != b"KTASK1" or data[22] != 2:
        print("not a task file", file=sys.stderr)
        return 1
    plain = AESGCM(derive(passphrase, data[6:22])).decrypt(data[23:35], data[35:], None)
    sys.stdout.buffer.write(plain)
    return 0


if __name__ == "__main__":
    sys.exit(main())
