"""Peers of a centre's sync port for the tests, each over TLS from a
loopback address of its own choosing, printing one JSON value of what it saw:

  posts PORT          requests read as JSON from stdin, each
                      {"path", "body", "gzip", "headers", "repeat", "declare"};
                      prints [[status, body], ...]
  bombs PORT HEADER   eight strangers posting a gzip of 250 MiB of zeros to
                      /sync/pull and /sync/push, the body held back until the
                      answer came, while the till of HEADER pings and pulls
  trickle PORT HEADER SECONDS
                      256 clients from four addresses trickling pairing
                      bodies, reconnecting when cut, while the till of HEADER
                      pings four times a second
  pings PORT HEADER UNTIL
                      the till's pings for trickle, until UNTIL on the
                      monotonic clock; prints [status, ...]
"""
import json
import socket
import ssl
import subprocess
import sys
import threading
import time
import zlib


def connect(port, source="127.0.0.1", timeout=10):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    raw = socket.create_connection(("127.0.0.1", port), timeout=timeout, source_address=(source, 0))
    return ctx.wrap_socket(raw)


def head(path, length, headers=()):
    lines = ["POST %s HTTP/1.1" % path, "Host: centre", "Content-Length: %d" % length, "Connection: close"]
    lines += ["%s: %s" % h for h in headers]
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def reply(s):
    """(status, body text) of one answer; status 0 when none came."""
    data = b""
    while True:
        try:
            chunk = s.recv(65536)
        except (OSError, ssl.SSLError):
            break
        if not chunk:
            break
        data += chunk
        top, sep, body = data.partition(b"\r\n\r\n")
        if sep:
            length = [int(l.split(b":", 1)[1]) for l in top.split(b"\r\n") if l.lower().startswith(b"content-length:")]
            if length and len(body) >= length[0]:
                break
    top, _, body = data.partition(b"\r\n\r\n")
    try:
        status = int(top.split(b" ")[1])
    except (IndexError, ValueError):
        status = 0
    return status, body.decode("utf-8", "replace")


def post(port, path, body=b"{}", headers=(), source="127.0.0.1"):
    s = connect(port, source)
    try:
        s.sendall(head(path, len(body), headers) + body)
        return reply(s)
    finally:
        s.close()


def till_headers(header):
    return [("X-ZP-Node", header), ("Accept-Encoding", "gzip")]


def posts(port):
    out = []
    for r in json.load(sys.stdin):
        body = r.get("body", "{}").encode()
        headers = list(r.get("headers", {}).items())
        if r.get("gzip"):
            body = gz(body)
            headers.append(("Content-Encoding", "gzip"))
        for _ in range(r.get("repeat", 1)):
            if "declare" in r:  # a declared length alone: the answer must come without the body
                s = connect(port)
                s.sendall(head(r["path"], r["declare"], headers))
                out.append(list(reply(s)))
                s.close()
            else:
                out.append(list(post(port, r["path"], body, headers)))
    return out


def gz(data):
    c = zlib.compressobj(9, zlib.DEFLATED, 31)
    return c.compress(data) + c.flush()


def bombs(port, header):
    c = zlib.compressobj(9, zlib.DEFLATED, 31)
    zeros = bytes(1 << 20)
    bomb = b"".join(c.compress(zeros) for _ in range(250)) + c.flush()
    answers = [None] * 8
    start = threading.Barrier(8)

    def stranger(i):
        path = "/sync/pull" if i % 2 == 0 else "/sync/push"
        s = connect(port, timeout=5)
        start.wait()
        s.sendall(head(path, len(bomb), [("Content-Encoding", "gzip")]))
        answers[i] = reply(s)[0]  # before a byte of the body went
        try:
            s.sendall(bomb)
        except OSError:
            pass
        s.close()

    threads = [threading.Thread(target=stranger, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    till = []
    while any(t.is_alive() for t in threads) or len(till) < 6:
        for path in ("/sync/ping", "/sync/pull"):
            till.append(post(port, path, b'{"since": 0}', till_headers(header))[0])
    for t in threads:
        t.join()
    return {"strangers": answers, "till": till}


def trickle(port, header, seconds):
    until = time.monotonic() + seconds
    lock = threading.Lock()
    seen = {"busy": 0, "plain": 0, "closed": 0, "cut": 0, "longest_cut": 0.0, "answered": 0}

    def note(key, lasted=None):
        with lock:
            seen[key] += 1
            if lasted is not None:
                seen["longest_cut"] = max(seen["longest_cut"], lasted)

    def client(i):
        source = "127.0.0.%d" % (2 + i % 4)
        while time.monotonic() < until:
            began = time.monotonic()
            try:
                s = connect(port, source, timeout=1)
            except ssl.SSLError as e:
                # plain text where TLS was due, or closed before the handshake ended
                note("plain" if "WRONG_VERSION_NUMBER" in str(e) else "closed")
                time.sleep(0.5)
                continue
            except OSError:
                note("closed")
                time.sleep(0.5)
                continue
            s.settimeout(0.2)
            got = b""
            try:
                s.sendall(head("/sync/pair", 4000))
                while time.monotonic() < until + 10:
                    try:
                        chunk = s.recv(4096)
                        if not chunk:
                            break
                        got += chunk
                    except socket.timeout:
                        s.sendall(b" ")
            except (OSError, ssl.SSLError):
                pass
            s.close()
            if got.startswith(b"HTTP/1.1 503"):
                note("busy")
                time.sleep(0.5)
            elif got:
                note("answered")
            else:
                note("cut", time.monotonic() - began)

    threads = [threading.Thread(target=client, args=(i,)) for i in range(256)]
    for t in threads:
        t.start()
    # The window counts from when all of them trickle: starting 256 threads
    # can take longer than the window on a busy machine.
    until = time.monotonic() + seconds
    # The till is a process of its own: beside the clients' threads it would
    # wait for this interpreter's lock rather than for the centre.
    till = subprocess.run([sys.executable, __file__, "pings", str(port), header, repr(until)],
                          stdout=subprocess.PIPE, text=True, check=True)
    for t in threads:
        t.join()
    seen["pings"] = json.loads(till.stdout)
    return seen


def pings(port, header, until):
    out = []
    while time.monotonic() < until:
        t0 = time.monotonic()
        try:
            out.append(post(port, "/sync/ping", b"{}", till_headers(header))[0])
        except OSError:
            out.append(0)
        time.sleep(max(0.0, 0.25 - (time.monotonic() - t0)))
    return out


if __name__ == "__main__":
    cmd, port = sys.argv[1], int(sys.argv[2])
    if cmd == "posts":
        result = posts(port)
    elif cmd == "bombs":
        result = bombs(port, sys.argv[3])
    elif cmd == "pings":
        result = pings(port, sys.argv[3], float(sys.argv[4]))
    else:
        result = trickle(port, sys.argv[3], float(sys.argv[4]))
    sys.stdout.write(json.dumps(result, ensure_ascii=False))
