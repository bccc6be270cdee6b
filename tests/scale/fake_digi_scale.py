#!/usr/bin/python3
# Stand-in DIGI scale: listens on ADDRESS PORT, ignores connections that send
# nothing (port probes), decodes the first F25 upload into OUT as JSON and
# answers "OK" (or "BAD" for a record it cannot read).
import json, socket, sys

addr, port, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
srv = socket.socket()
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind((addr, port))
srv.listen(64)
srv.settimeout(60)
open(out + ".ready", "w").close()

def bcd(b):
    return int(b.hex())

while True:
    c, _ = srv.accept()
    c.settimeout(10)
    data = b""
    while True:
        got = c.recv(65536)
        if not got:
            break
        data += got
    if not data:
        c.close()
        continue
    recs, ok = [], len(data) % 94 == 0
    for i in range(0, len(data) if ok else 0, 94):
        b = bytes.fromhex(data[i:i + 94].decode())
        ok = ok and b[4:11] == bytes.fromhex("002F7C000D2004") and b[15:17] == b"\x11\x05" and b[26:28] == b"\x07\x11"
        code_digits = b[18:26].hex()
        recs.append({"plu": bcd(b[0:4]), "price": bcd(b[11:15]), "flag": b[17:18].hex(),
                     "code": int(code_digits[:5]), "name": b[28:45].decode("ascii"), "tail": b[45:47].hex()})
    json.dump(recs, open(out, "w"))
    c.sendall(b"OK" if ok else b"BAD")
    c.close()
    break
