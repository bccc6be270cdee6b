#!/usr/bin/python3
# Stand-in for the 32-bit PowerShell running upload.ps1: checks the script
# and its arguments, reads plu.txt as the script would and prints the lines
# the script prints. ZP_FAKE_PS: "ok", "fail-at N", "hang", "args" (prints
# its arguments one per line to ZP_FAKE_PS_ARGS and then behaves as "ok").
import os, sys, time

mode = os.environ.get("ZP_FAKE_PS", "ok")
args = sys.argv[1:]
if mode == "hang":
    print("STEP load", flush=True)
    time.sleep(60)
if os.environ.get("ZP_FAKE_PS_ARGS"):
    open(os.environ["ZP_FAKE_PS_ARGS"], "w").write("\n".join(args))
opts = dict(zip(args[5::2], args[6::2]))
script = open(args[4], "rb").read()
assert args[:4] == ["-NoProfile", "-ExecutionPolicy", "Bypass", "-File"], args
assert script.startswith(b"\xef\xbb\xbf") and b"\r\n" in script and b"\n" not in script.replace(b"\r\n", b"")
recs = [l.split("\t") for l in open(opts["-Data"], newline="").read().split("\r\n") if l.strip(" ")]
print("STEP load\nSTEP loaded\nSTEP connect\nSTEP connected 0", flush=True)
fail = int(mode.split()[1]) if mode.startswith("fail-at") else -1
sent = 0
for i in range(0, len(recs), 4):
    if i % 40 == 0:
        print("STEP transfer %d" % i)
    if i == fail:
        print("ERR transfer -1 %d" % sent)
        sys.exit(0)
    sent = min(i + 4, len(recs))
    if i % 40 == 0 or sent == len(recs):
        print("STEP sent %d" % sent)
print("OK %d" % sent)
