#!/usr/bin/python3
"""Makes the development RSA key pair for locked data files.

Writes keys/dev-public.blob (RSAPUBLICBLOB, 411 bytes, built into development
builds) and tests/fixtures/lfz/dev-private.blob (RSAPRIVATEBLOB, for tests and
lfz-unlock only; never built into the program). Both use the Windows CNG
BCRYPT_RSAKEY_BLOB layout: six little-endian 32-bit fields (magic, bit length,
exponent, modulus, prime1 and prime2 lengths), then the numbers big-endian.

Run once from the repository root with Debian's python3-cryptography:
    /usr/bin/python3 scripts/make-dev-key.py
Running it again makes a new pair; commit both blobs together.
"""
import os
import struct
import sys

from cryptography.hazmat.primitives.asymmetric import rsa

BITS = 3072
EXPONENT = 65537
RSA1 = 0x31415352  # public blob magic, "RSA1"
RSA2 = 0x32415352  # private blob magic, "RSA2"


def be(n, size):
    return n.to_bytes(size, "big")


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    key = rsa.generate_private_key(public_exponent=EXPONENT, key_size=BITS)
    priv = key.private_numbers()
    pub = priv.public_numbers
    cb_exp, cb_mod, cb_prime = 3, BITS // 8, BITS // 16
    if priv.p.bit_length() > cb_prime * 8 or priv.q.bit_length() > cb_prime * 8:
        sys.exit("unexpected prime size; run again")
    exp, mod = be(pub.e, cb_exp), be(pub.n, cb_mod)
    public = struct.pack("<6I", RSA1, BITS, cb_exp, cb_mod, 0, 0) + exp + mod
    private = (struct.pack("<6I", RSA2, BITS, cb_exp, cb_mod, cb_prime, cb_prime) + exp + mod
               + be(priv.p, cb_prime) + be(priv.q, cb_prime))
    assert len(public) == 411 and len(private) == 795
    with open(os.path.join(root, "keys", "dev-public.blob"), "wb") as f:
        f.write(public)
    with open(os.path.join(root, "tests", "fixtures", "lfz", "dev-private.blob"), "wb") as f:
        f.write(private)


if __name__ == "__main__":
    main()
