#!/usr/bin/python3
# Stand-in for DIGI's transfer program: "f25 NN" in a folder holding
# smNNf25.dat. Finds S00NN in the hosts file named by ZP_FAKE_HOSTS, sends the
# file to port ZP_FAKE_PORT_BASE (2000) + NN there and writes the scale's code
# to "error".
# ZP_FAKE_MODE: "hang" never ends, "noerror" writes no "error" file.
import os, socket, sys, time

mode = os.environ.get("ZP_FAKE_MODE", "")
if mode == "hang":
    time.sleep(60)
nn = sys.argv[2]
data = open("sm%sf25.dat" % nn, "rb").read()
ip = None
for line in open(os.environ["ZP_FAKE_HOSTS"], encoding="ascii", errors="ignore"):
    f = line.split("#")[0].split()
    if len(f) >= 2 and "s00" + nn in [x.lower() for x in f[1:]]:
        ip = f[0]
if ip is None:
    print("getservbyname failed for S00" + nn)
    sys.exit(1)
try:
    s = socket.create_connection((ip, int(os.environ.get("ZP_FAKE_PORT_BASE", "2000")) + int(nn)), timeout=5)
except OSError as e:
    print("Cannot connect to S00%s: %s" % (nn, e))
    open("error", "w").write("3\n")
    sys.exit(1)
s.sendall(data)
s.shutdown(socket.SHUT_WR)
answer = s.recv(100).decode()
print("sent %d bytes" % len(data))
sys.stderr.write("scale says " + answer + "\n")
if mode != "noerror":
    open("error", "w").write("0\n" if answer == "OK" else "7\n")
