#!/usr/bin/python3
"""A stand-in for the bridge service on 127.0.0.1 for the tests.

Every POST to /mobil/api.php is recorded and answered from a script of
replies per operation (first in, first out), else by a default: "register"
hands out shop ids S1, S2, ... with keys K1, K2, ...; "pull" answers with
no phones and no messages; everything else with {"ok": true}.

POST /ctl takes commands: {"cmd": "script", "op": ..., "replies": [...]},
each reply {"status": 200, "body": "..."} or {"json": {...}}, with an
optional "delay" in seconds;
{"cmd": "log"} gives {"log": [request, ...]}; {"cmd": "clear"} empties the log.

Usage: fake_bridge.py [CERT KEY]; prints the port on its first line.
"""
import json
import os
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

lock = threading.Lock()
log = []
script = {}
shops = [0]


def default_reply(req):
    op = req.get("op") if isinstance(req, dict) else None
    if op == "register":
        shops[0] += 1
        return 200, json.dumps({"ok": True, "shop": "S%d" % shops[0], "key": "K%d" % shops[0]})
    if op == "pull":
        return 200, json.dumps({"ok": True, "devs": [], "now": 0, "msgs": []})
    return 200, json.dumps({"ok": True})


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def _send(self, status, body):
        data = body.encode("utf-8") if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self):
        raw = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if self.path == "/ctl":
            cmd = json.loads(raw)
            with lock:
                if cmd["cmd"] == "script":
                    script.setdefault(cmd["op"], []).extend(cmd["replies"])
                    return self._send(200, "{}")
                if cmd["cmd"] == "log":
                    return self._send(200, json.dumps({"log": log}))
                if cmd["cmd"] == "clear":
                    log.clear()
                    return self._send(200, "{}")
            return self._send(400, "{}")
        try:
            req = json.loads(raw.decode("ascii"))  # requests are ASCII-escaped
        except Exception as e:
            req = {"unreadable": str(e)}
        with lock:
            log.append({"body": req, "ua": self.headers.get("User-Agent"),
                        "ct": self.headers.get("Content-Type")})
            queue = script.get(req.get("op") if isinstance(req, dict) else None)
            reply = queue.pop(0) if queue else None
        if reply is None:
            return self._send(*default_reply(req))
        time.sleep(reply.get("delay", 0))
        if "json" in reply:
            return self._send(reply.get("status", 200), json.dumps(reply["json"], ensure_ascii=False))
        return self._send(reply.get("status", 200), reply.get("body", ""))


def watch_parent(parent):
    # Ends with the test that started it, even when that test crashed.
    while os.getppid() == parent:
        time.sleep(0.5)
    os._exit(0)


def main():
    threading.Thread(target=watch_parent, args=(os.getppid(),), daemon=True).start()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    if len(sys.argv) == 3:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(sys.argv[1], sys.argv[2])
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


main()
