#!/usr/bin/python3
"""A stand-in for the maker's site over HTTPS on 127.0.0.1.

Usage: fake_site.py CERT KEY DIR. The port goes to DIR/port. Every request is
answered from DIR/routes.json (read afresh each time): path -> one answer or a
list of answers taken in turn (the last one repeats). An answer holds:
  status   (200)     body    text (UTF-8)     hex   body as hex bytes
  file     a file whose bytes are the body    range true: honour "Range" with 206
  cut      close the connection after this many body bytes
  location a redirect target (with status 30x)
  delay    seconds to wait before answering
Routes are looked up by the path without its query.
Each request is added to DIR/log.jsonl: method, path, headers, body.
"""
import json
import os
import re
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

CERT, KEY, DIR = sys.argv[1:4]
LOCK = threading.Lock()
SEEN = {}


def answer_for(path):
    with open(os.path.join(DIR, "routes.json"), encoding="utf-8") as f:
        routes = json.load(f)
    a = routes.get(path, {"status": 404, "body": "no route"})
    if isinstance(a, list):
        with LOCK:
            n = SEEN.get(path, 0)
            SEEN[path] = n + 1
        a = a[min(n, len(a) - 1)]
    return a


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle_any(self):
        n = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(n) if n else b""
        with LOCK, open(os.path.join(DIR, "log.jsonl"), "a", encoding="utf-8") as f:
            f.write(json.dumps({"method": self.command, "path": self.path,
                                "headers": {k: v for k, v in self.headers.items()},
                                "body": body.decode("latin-1")}) + "\n")
        a = answer_for(urllib.parse.urlsplit(self.path).path)
        time.sleep(a.get("delay", 0))
        if "file" in a:
            with open(a["file"], "rb") as f:
                data = f.read()
        elif "hex" in a:
            data = bytes.fromhex(a["hex"])
        else:
            data = a.get("body", "").encode("utf-8")
        status = a.get("status", 200)
        start = 0
        m = re.fullmatch(r"bytes=(\d+)-", self.headers.get("Range") or "")
        if a.get("range") and m:
            start = int(m.group(1))
            status = 206
        data = data[start:]
        self.send_response(status)
        if "location" in a:
            self.send_header("Location", a["location"])
        if status == 206:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, start + len(data) - 1, start + len(data)))
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        cut = a.get("cut")
        self.wfile.write(data if cut is None else data[:cut])
        self.wfile.flush()
        if cut is not None:
            self.close_connection = True
            self.connection.shutdown(2) if hasattr(self.connection, "shutdown") else None

    do_GET = do_POST = handle_any


ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(CERT, KEY)
srv = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
srv.daemon_threads = True
srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
with open(os.path.join(DIR, "port.tmp"), "w") as f:
    f.write(str(srv.server_address[1]))
os.replace(os.path.join(DIR, "port.tmp"), os.path.join(DIR, "port"))
srv.serve_forever()
