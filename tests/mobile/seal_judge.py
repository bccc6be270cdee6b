#!/usr/bin/python3
"""Sealed packets written from their description with the standard library
alone, to judge the program's own: "seal" reads JSON from stdin and prints
the packet; "open" reads a packet and prints its JSON (compact, raw UTF-8).

Usage: seal_judge.py seal|open ENC_LABEL TAG_LABEL KEY_HEX AAD
"""
import base64
import hashlib
import hmac
import json
import os
import sys
import zlib


def keys(k, enc, tag):
    return (hmac.new(k, enc, hashlib.sha256).digest(), hmac.new(k, tag, hashlib.sha256).digest())


def stream(ek, nonce, data):
    out = bytearray()
    i = 0
    while len(out) < len(data):
        out += hmac.new(ek, nonce + i.to_bytes(8, "big"), hashlib.sha256).digest()
        i += 1
    return bytes(a ^ b for a, b in zip(data, out))


def main():
    mode, enc, tag, khex, aad = sys.argv[1:6]
    ek, mk = keys(bytes.fromhex(khex), enc.encode(), tag.encode())
    aad = aad.encode("utf-8")
    if mode == "seal":
        obj = json.loads(sys.stdin.read())
        content = zlib.compress(json.dumps(obj, ensure_ascii=False, separators=(",", ":")).encode("utf-8"), 6)
        nonce = os.urandom(16)
        ct = stream(ek, nonce, content)
        t = hmac.new(mk, b"DV1" + aad + nonce + ct, hashlib.sha256).digest()
        print(base64.b64encode(b"DV1" + nonce + ct + t).decode("ascii"))
    else:
        raw = base64.b64decode(sys.stdin.read())
        nonce, ct, t = raw[3:19], raw[19:-32], raw[-32:]
        want = hmac.new(mk, b"DV1" + aad + nonce + ct, hashlib.sha256).digest()
        if raw[:3] != b"DV1" or not hmac.compare_digest(want, t):
            print("BAD")
            return
        sys.stdout.write(zlib.decompress(stream(ek, nonce, ct)).decode("utf-8"))


main()
