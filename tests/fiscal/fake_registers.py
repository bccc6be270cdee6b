#!/usr/bin/python3
"""Fake AzSmart and Mpos registers on 127.0.0.1, written from the protocol.

    fake_registers.py azsmart MERCHANT
    fake_registers.py mpos USER PASSWORD

Prints the port, then serves until its standard input closes. Control:
POST /__script {"status": n, "body": text} queues an answer for the next
request; POST /__shift {"open": bool} sets the shift; POST /__hold makes the
next document wait before it is served until POST /__release lets the oldest
waiting one go on; GET /__held gives how many wait; GET /__log gives every
request: path, headers, raw body, the decoded request and whether it checked;
GET /__docs the number of documents taken.
"""
import base64
import hashlib
import json
import os
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

KIND = sys.argv[1]
ARGS = sys.argv[2:]
lock = threading.Lock()
state = {"open": True, "docs": 0, "known": set()}
script = []
log = []
holds = {"armed": 0, "waiting": []}


def azsmart(path, raw, headers):
    """(answer text, decoded request, signature good)."""
    if headers.get("Content-type") != "application/json":
        return json.dumps({"status": "error", "message": "Content-type"}), None, False
    fields = dict(p.split("=", 1) for p in raw.split("&") if "=" in p)
    data = fields.get("data", "").replace("%3D", "=")
    sign = fields.get("sign", "").replace("%3D", "=")
    want = base64.b64encode(hashlib.sha1((data + ARGS[0]).encode()).hexdigest().encode()).decode()
    if sign != want or "=" in fields.get("data", "") + fields.get("sign", ""):
        return json.dumps({"status": "error", "message": "Invalid sign", "code": 403}), None, False
    obj = json.loads(base64.b64decode(data, validate=True).decode("utf-8"))
    if path == "/Open_shift":
        if state["open"]:
            return json.dumps({"status": "error", "message": "Shift already opened", "code": 7}), obj, True
        state["open"] = True
        return json.dumps({"status": "success"}), obj, True
    if path == "/Close_shift":
        if not state["open"]:
            return json.dumps({"status": "error", "message": "Növbə bağlıdır", "code": 8}, ensure_ascii=False), obj, True
        state["open"] = False
        return json.dumps({"status": "success", "zNumber": 1}), obj, True
    if path not in ("/Sale", "/Refund"):
        return json.dumps({"status": "error", "message": "Not found"}), obj, True
    if not state["open"]:
        return json.dumps({"status": "error", "message": "Növbə açılmayıb"}, ensure_ascii=False), obj, True
    if path == "/Refund" and obj.get("parentDocID") not in state["known"]:
        return json.dumps({"status": "error", "message": "Parent document not found"}), obj, True
    pay = obj["payments"]
    if sum(pay.values()) != obj["amount"] or obj["amount"] != sum(i["itemAmount"] for i in obj["items"]):
        return json.dumps({"status": "error", "message": "Payments do not match the amount"}), obj, True
    state["docs"] += 1
    fid = "AZF%03d" % state["docs"]
    state["known"].add(fid)
    # The first line answers; whatever follows is not part of it.
    return json.dumps({"status": "success", "fiscalID": fid, "fiscalNum": state["docs"]}) + "\nÇek vuruldu\n", obj, True


def mpos(path, raw, headers):
    obj = json.loads(raw)
    if obj.get("username") != ARGS[0] or obj.get("password") != ARGS[1]:
        return json.dumps({"code": 401, "message": "Unauthorized"}), obj, False
    op = obj.get("operation")
    if op in ("openShift", "closeShift"):
        if "data" in obj:
            return json.dumps({"code": 400, "message": "data not expected"}), obj, False
        if op == "openShift" and state["open"]:
            return json.dumps({"code": 5, "message": " Shift already opened "}), obj, True
        if op == "closeShift" and not state["open"]:
            return json.dumps({"code": 6, "message": "Növbə bağlıdır"}, ensure_ascii=False), obj, True
        state["open"] = op == "openShift"
        return json.dumps({"code": 0}), obj, True
    if op not in ("sale", "moneyBack") or not isinstance(obj.get("data"), dict):
        return json.dumps({"code": 400, "message": "Bad request"}), obj, False
    if not state["open"]:
        return json.dumps({"code": 9, "message": "Növbə açılmayıb"}, ensure_ascii=False), obj, True
    if op == "moneyBack" and obj["data"].get("parentDocumentId") not in state["known"]:
        return json.dumps({"code": 12, "message": "Parent document not found"}), obj, True
    state["docs"] += 1
    n = state["docs"]
    state["known"].add("MP-LONG-%d" % n)
    return json.dumps({"code": "0", "data": {"document_id": "MP-LONG-%d" % n, "short_document_id": "mp%d" % n,
                                              "document_number": n}}), obj, True


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *a):
        pass

    def reply(self, status, text):
        body = text.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        with lock:
            if self.path == "/__docs":
                return self.reply(200, str(state["docs"]))
            if self.path == "/__held":
                return self.reply(200, str(len(holds["waiting"])))
            self.reply(200, json.dumps(log, ensure_ascii=False))

    def is_document(self, raw):
        if KIND == "azsmart":
            return self.path in ("/Sale", "/Refund")
        try:
            return json.loads(raw).get("operation") in ("sale", "moneyBack")
        except ValueError:
            return False

    def do_POST(self):
        raw = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode("utf-8")
        gate = None
        with lock:
            if self.path == "/__script":
                script.append(json.loads(raw))
                return self.reply(200, "{}")
            if self.path == "/__shift":
                state["open"] = json.loads(raw)["open"]
                return self.reply(200, "{}")
            if self.path == "/__hold":
                holds["armed"] += 1
                return self.reply(200, "{}")
            if self.path == "/__release":
                if holds["waiting"]:
                    holds["waiting"].pop(0).set()
                return self.reply(200, "{}")
            entry = {"path": self.path, "headers": dict(self.headers.items()), "body": raw}
            log.append(entry)
            if holds["armed"] and self.is_document(raw):
                holds["armed"] -= 1
                gate = threading.Event()
                holds["waiting"].append(gate)
        if gate is not None:
            gate.wait(30)
        with lock:
            if script:
                s = script.pop(0)
                return self.reply(s["status"], s["body"])
            try:
                text, entry["obj"], entry["checked"] = (azsmart if KIND == "azsmart" else mpos)(self.path, raw, self.headers)
            except Exception as e:  # a malformed request: say so, as a register would
                return self.reply(400, json.dumps({"status": "error", "code": 400, "message": repr(e)}))
            self.reply(200, text)


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)

    def watch():
        sys.stdin.read()
        os._exit(0)

    threading.Thread(target=watch, daemon=True).start()
    server.serve_forever()


main()
