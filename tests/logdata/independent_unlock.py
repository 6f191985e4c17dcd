#!/usr/bin/python3
"""Opens a locked data file without any of the program's code.

    independent_unlock.py PRIVATE.blob IN.lfz EXPECTED.orvex

Parses the RSAPRIVATEBLOB, unwraps the file key with RSA-OAEP (SHA-1, MGF1
SHA-1, no label), decrypts with AES-256-GCM (the first 6 + N bytes as the
additional data), inflates with zlib and compares with EXPECTED. Exit code 0
when the stream matches, 1 when it does not or the file does not open.
"""
import struct
import sys
import zlib

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import padding, rsa
from cryptography.hazmat.primitives.ciphers.aead import AESGCM


def private_key(blob):
    magic, bits, cb_exp, cb_mod, cb_p, cb_q = struct.unpack_from("<6I", blob)
    if magic != 0x32415352 or len(blob) != 24 + cb_exp + cb_mod + cb_p + cb_q:
        raise ValueError("not an RSAPRIVATEBLOB")
    at = 24
    fields = []
    for size in (cb_exp, cb_mod, cb_p, cb_q):
        fields.append(int.from_bytes(blob[at:at + size], "big"))
        at += size
    e, n, p, q = fields
    if p * q != n or n.bit_length() != bits:
        raise ValueError("inconsistent key")
    d = pow(e, -1, (p - 1) * (q - 1))
    numbers = rsa.RSAPrivateNumbers(p, q, d, rsa.rsa_crt_dmp1(d, p), rsa.rsa_crt_dmq1(d, q),
                                    rsa.rsa_crt_iqmp(p, q), rsa.RSAPublicNumbers(e, n))
    return numbers.private_key()


def unlock(key, data):
    if data[:4] != b"LFZ\x01":
        raise ValueError("bad magic")
    (n,) = struct.unpack_from("<H", data, 4)
    header = data[:6 + n]
    file_key = key.decrypt(data[6:6 + n], padding.OAEP(mgf=padding.MGF1(hashes.SHA1()),
                                                      algorithm=hashes.SHA1(), label=None))
    if len(file_key) != 32:
        raise ValueError("file key is not 32 bytes")
    nonce = data[6 + n:18 + n]
    tag = data[18 + n:34 + n]
    ciphertext = data[34 + n:]
    compressed = AESGCM(file_key).decrypt(nonce, ciphertext + tag, header)
    if compressed[:1] != b"\x78":
        raise ValueError("not zlib data")
    return zlib.decompress(compressed)


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    with open(sys.argv[1], "rb") as f:
        key = private_key(f.read())
    with open(sys.argv[2], "rb") as f:
        data = f.read()
    with open(sys.argv[3], "rb") as f:
        expected = f.read()
    try:
        stream = unlock(key, data)
    except Exception as e:  # any failure to open is the answer "does not open"
        print("does not open: %r" % (e,), file=sys.stderr)
        return 1
    if stream != expected:
        print("opens, but to a different stream (%d bytes, expected %d)"
              % (len(stream), len(expected)), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
