#!/usr/bin/env python3
# From the start request to "connected" of the real WireGuard extension, beside
# wireguard-go + wg + ip run by hand to the first handshake, in a lab of two
# network namespaces (10.232.0.0/30, tunnel 10.232.1.0/24). As root:
#   bench/wireguard_lab_connect.py build/release/bin/selvane-wireguard-extension [runs]
import json, os, socket, subprocess, sys, tempfile, time
ext = sys.argv[1]
def sh(*a, **k): return subprocess.run(a, check=True, capture_output=True, text=True, **k).stdout.strip()
def ip(*a): sh("ip", *a)
C, S = "svb-c", "svb-s"
for ns in (C, S): subprocess.run(["ip", "netns", "del", ns], capture_output=True)
ip("netns", "add", C); ip("netns", "add", S)
ip("link", "add", "svb-vc", "type", "veth", "peer", "name", "svb-vs")
ip("link", "set", "svb-vc", "netns", C); ip("link", "set", "svb-vs", "netns", S)
ip("-n", C, "addr", "add", "10.232.0.1/30", "dev", "svb-vc"); ip("-n", S, "addr", "add", "10.232.0.2/30", "dev", "svb-vs")
for ns, d in ((C, "svb-vc"), (S, "svb-vs")): ip("-n", ns, "link", "set", d, "up"); ip("-n", ns, "link", "set", "lo", "up")
sk = sh("wg", "genkey"); sp = sh("wg", "pubkey", input=sk + "\n")
ck = sh("wg", "genkey"); cp = sh("wg", "pubkey", input=ck + "\n")
srv = subprocess.Popen(["ip", "netns", "exec", S, "wireguard-go", "-f", "svbs0"])
while subprocess.run(["ip", "-n", S, "link", "show", "svbs0"], capture_output=True).returncode or not os.path.exists("/var/run/wireguard/svbs0.sock"): time.sleep(0.01)
tmp = tempfile.mkdtemp()
open(tmp + "/s.conf", "w").write(f"[Interface]\nPrivateKey = {sk}\nListenPort = 51820\n[Peer]\nPublicKey = {cp}\nAllowedIPs = 10.232.1.2/32\n")
sh("ip", "netns", "exec", S, "wg", "setconf", "svbs0", tmp + "/s.conf")
ip("-n", S, "addr", "add", "10.232.1.1/24", "dev", "svbs0"); ip("-n", S, "link", "set", "svbs0", "up")
conf = f"[Interface]\nPrivateKey = {ck}\nAddress = 10.232.1.2/32\n[Peer]\nPublicKey = {sp}\nEndpoint = 10.232.0.2:51820\nAllowedIPs = 10.232.1.0/24\n"
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
def ext_run():
    d = tempfile.mkdtemp(); os.chmod(d, 0o700); os.makedirs(d + "/netext/run", mode=0o700)
    sock = d + "/netext/run/tunnel-bench.sock"
    t0 = time.monotonic()
    assert os.access(ext, os.X_OK)
    p = subprocess.Popen(["ip", "netns", "exec", C, ext, "--data-dir", d, "--socket", sock, "--app-group", "group.com.selvanevpn"], stderr=subprocess.DEVNULL)
    s = socket.socket(socket.AF_UNIX)
    while True:
        try: s.connect(sock); break
        except OSError: time.sleep(0.002)
    req = {"id": 1, "op": "start", "now": 1767225600000000, "providerBundleIdentifier": "com.selvanevpn.wireguard.extension",
           "serverAddress": "WireGuard", "providerConfiguration": {"config": {"text": conf}}, "options": None, "scenario": None}
    s.sendall((json.dumps(req) + "\n").encode())
    buf = b""
    while b'"connected"' not in buf: buf += s.recv(4096)
    t = time.monotonic() - t0
    s.sendall(b'{"id":2,"op":"stop","now":1767225601000000}\n'); p.wait(10)
    return t
def hand_run():
    t0 = time.monotonic()
    g = subprocess.Popen(["ip", "netns", "exec", C, "wireguard-go", "-f", "svbc0"])
    while subprocess.run(["ip", "-n", C, "link", "show", "svbc0"], capture_output=True).returncode or not os.path.exists("/var/run/wireguard/svbc0.sock"): time.sleep(0.002)
    open(tmp + "/c.conf", "w").write(f"[Interface]\nPrivateKey = {ck}\n[Peer]\nPublicKey = {sp}\nEndpoint = 10.232.0.2:51820\nAllowedIPs = 10.232.1.0/24\n")
    sh("ip", "netns", "exec", C, "wg", "setconf", "svbc0", tmp + "/c.conf")
    ip("-n", C, "addr", "add", "10.232.1.2/32", "dev", "svbc0"); ip("-n", C, "link", "set", "svbc0", "up")
    ip("-n", C, "route", "add", "10.232.1.0/24", "dev", "svbc0")
    sh("ip", "netns", "exec", C, "wg", "set", "svbc0", "peer", sp, "persistent-keepalive", "25")
    while sh("ip", "netns", "exec", C, "wg", "show", "svbc0", "latest-handshakes").split()[-1] == "0": time.sleep(0.002)
    t = time.monotonic() - t0
    ip("-n", C, "link", "del", "svbc0"); g.wait(10)
    return t
try:
    e = sorted(ext_run() for _ in range(runs)); h = sorted(hand_run() for _ in range(runs))
    print("extension: median %.0f ms (min %.0f, max %.0f)" % (e[len(e)//2]*1000, e[0]*1000, e[-1]*1000))
    print("by hand:   median %.0f ms (min %.0f, max %.0f)" % (h[len(h)//2]*1000, h[0]*1000, h[-1]*1000))
finally:
    srv.terminate()
    for ns in (C, S): subprocess.run(["ip", "netns", "del", ns], capture_output=True)
