#!/usr/bin/env python3
"""End-to-end run of a share through `vantorel-share-driver`, inside a private network namespace
that this script makes for itself (the network set-up of selftest_netns.py: loopback, a LAN
interface with a private address, the fake helper's host name mapped to 127.0.0.1, a test CA, the
fake helper first on PATH in its proxy mode, the fake link service over TLS).

usage: share_driver_netns.py DRIVER FAKE_CLOUDFLARED FAKE_LINK_SERVICE CASE

Cases:
  round_trip   start with LAN, uploads and the stable link; fetch the link through the helper over
               HTTPS, the LAN link and the stable link; upload through the link; kill the helper and
               use the new link; delete the folder; quit: exit 0 and nothing left behind (no helper,
               no listening socket and, where dbus-daemon and python3-dbusmock are installed, no
               sleep inhibitor at a mock logind on a private bus).
  bad_input    malformed lines and arguments are answered and the driver goes on; end of input
               quits with exit 0.

Exits 77 (the CTest skip code) when no namespace can be made here.
"""
import json
import os
import queue
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import selftest_netns as net  # noqa: E402  (the namespace's network, hosts file and certificates)

SKIP = 77
INSIDE_MARK = "VT_SHARE_DRIVER_NETNS_INSIDE"
CASES = ("round_trip", "bad_input")


class Driver:
    """The driver process with its output lines read on a thread of their own."""

    def __init__(self, program, env):
        self.proc = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env,
                                     text=True, encoding="utf-8")
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()
        self.next_id = 1

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(json.loads(line))
        self.lines.put(None)

    def send_raw(self, text):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()

    def call(self, cmd, args=None, timeout=120):
        ident = self.next_id
        self.next_id += 1
        self.send_raw(json.dumps({"id": ident, "cmd": cmd, "args": args or {}}))
        return self.wait(lambda m: m.get("id") == ident, timeout, f"answer to {cmd}")

    def wait(self, match, timeout, what):
        for m in self.seen:
            if match(m):
                self.seen.remove(m)
                return m
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"no {what} within {timeout} s; seen {self.seen}")
            try:
                m = self.lines.get(timeout=left)
            except queue.Empty:
                continue
            if m is None:
                raise AssertionError(f"the driver ended before {what}; seen {self.seen}")
            if match(m):
                return m
            self.seen.append(m)

    def event(self, name, timeout=60):
        return self.wait(lambda m: m.get("event") == name, timeout, f"event {name}")


def https_context(certs):
    return ssl.create_default_context(cafile=os.path.join(certs, "ca.pem"))


def fetch(url, certs, data=None, method=None):
    """(status, headers, body) without following redirects."""
    class NoRedirect(urllib.request.HTTPRedirectHandler):
        def redirect_request(self, *args, **kwargs):
            return None
    opener = urllib.request.build_opener(NoRedirect, urllib.request.HTTPSHandler(context=https_context(certs)))
    request = urllib.request.Request(url, data=data, method=method)
    try:
        with opener.open(request, timeout=20) as reply:
            return reply.status, reply.headers, reply.read()
    except urllib.error.HTTPError as e:
        return e.code, e.headers, e.read()


def helper_pid(record):
    with open(record) as f:
        return int(f.readline().split()[1])


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def listening(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


class MockLogind:
    """A private bus with dbusmock's logind on it, standing in for the system bus; none when the
    tools are missing."""

    def __init__(self):
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                    stdout=subprocess.PIPE, text=True)
        self.address = self.bus.stdout.readline().strip()
        env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.address)
        self.mock = subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "logind"],
                                     env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # A bound against a hang only: dbusmock's interpreter starts slowly on a busy machine, and
        # without the mock the inhibitor checks would be left out.
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            owned = self._gdbus("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                "org.freedesktop.login1")
            if "true" in owned:
                return
            time.sleep(0.05)
        self.close()
        raise RuntimeError("logind's mock did not come up")

    def _gdbus(self, dest, path, method, *args):
        done = subprocess.run(["gdbus", "call", "--address", self.address, "--dest", dest, "--object-path", path,
                               "--method", method, *args], capture_output=True, text=True)
        return done.stdout

    def inhibitors(self):
        listed = self._gdbus("org.freedesktop.login1", "/org/freedesktop/login1",
                             "org.freedesktop.login1.Manager.ListInhibitors")
        return listed.count("('sleep:idle'")

    def close(self):
        for proc in (self.mock, self.bus):
            proc.kill()
            proc.wait()


def start_mock_logind():
    if shutil.which("dbus-daemon") is None or shutil.which("gdbus") is None:
        return None
    try:
        return MockLogind()
    except (OSError, RuntimeError):
        return None


def wait_until(condition, seconds=120):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def expect(cond, what):
    if not cond:
        raise AssertionError(what)


def round_trip(driver, work, certs, record, logind):
    share = os.path.join(work, "share")
    os.makedirs(share)
    with open(os.path.join(share, "hello.txt"), "w") as f:
        f.write("hello from the share")
    options = {"allowLanAccess": True, "allowUploads": True, "useStableLink": True}
    answer = driver.call("start_share", {"path": share, "options": options})
    expect("ok" in answer, f"start_share failed: {answer}")
    result = answer["ok"]
    if logind:
        expect(wait_until(lambda: logind.inhibitors() == 1), "one sleep inhibitor while sharing")
    expect(list(result) == ["url", "qrSvg", "port", "protected", "public", "tunnelReady", "stable", "lanUrl",
                            "notice", "expiresInSeconds"], f"keys {list(result)}")
    public = f"https://{net.FAKE_HOST}/"
    expect(result["stable"] and result["url"].startswith("https://127.0.0.1:"), f"stable url {result['url']}")
    status, headers, _ = fetch(result["url"], certs)
    expect(status in (302, 307) and headers["location"] == public, f"stable link {status} {headers.get('location')}")
    status, _, body = fetch(public, certs)
    expect(status == 200 and b"hello.txt" in body, f"public listing {status}")
    lan = f"http://{net.LAN_ADDRESS}:{result['port']}/"
    expect(result["lanUrl"] == lan, f"lanUrl {result['lanUrl']}")
    status, _, body = fetch(lan + "hello.txt", certs)
    expect(status == 200 and body == b"hello from the share", f"LAN download {status}")

    status, _, body = fetch(public + "__upload?name=e2e.txt", certs, data=b"uploaded", method="POST")
    expect(status == 200, f"upload {status} {body!r}")
    upload = driver.event("share://upload")["payload"]
    expect(upload["count"] == 1 and upload["name"] == "e2e.txt" and upload["size"] == 8, f"upload event {upload}")

    old = helper_pid(record)
    os.kill(old, signal.SIGKILL)
    driver.event("share://reconnecting", timeout=120)
    reconnected = driver.event("share://reconnected", timeout=120)["payload"]
    expect(reconnected["url"] == public and reconnected["qrSvg"].startswith("<?xml"), f"reconnected {reconnected}")
    expect(helper_pid(record) != old, "a new helper runs")
    status, _, body = fetch(public + "hello.txt", certs)
    expect(status == 200 and body == b"hello from the share", f"download after the reconnect {status}")

    shutil.rmtree(share)
    gone = driver.event("share://folder-gone", timeout=120)["payload"]
    expect(gone is not None and gone["uploads"] == 1 and gone["views"] >= 1, f"folder-gone {gone}")
    expect(not listening(result["port"]), "the server is stopped")

    # A second share, ended by the tray's quit.
    os.makedirs(share)
    again = driver.call("start_share", {"path": share, "options": {}})["ok"]
    pid = helper_pid(record)
    driver.send_raw(json.dumps({"id": 99, "cmd": "tray_quit"}))
    driver.wait(lambda m: m.get("exit") == 0, 120, "the exit line")
    expect(driver.proc.wait(timeout=120) == 0, "exit code 0")
    expect(not alive(pid), "no helper left")
    expect(not listening(again["port"]), "no listening socket left")
    if logind:
        expect(wait_until(lambda: logind.inhibitors() == 0), "no inhibitor left")


def bad_input(driver, work, certs, record, logind):
    cases = [
        ("not json", None, "invalid input line"),
        ("[1,2]", None, "invalid input line"),
        (json.dumps({"id": 5, "cmd": 7}), 5, "invalid input line"),
        (json.dumps({"id": 6, "cmd": "Start_share"}), 6, "Command Start_share not found"),
        (json.dumps({"id": 7, "cmd": "start_share", "args": {"path": "/x"}}), 7,
         "invalid args `options` for command `start_share`: command start_share missing required key options"),
        (json.dumps({"id": 8, "cmd": "save_prefs", "args": {"prefs": {"options": {"mode": "Folder"}}}}), 8,
         "invalid args `prefs` for command `save_prefs`: "),
        ("x" * (2 << 20), None, "invalid input line"),
    ]
    for line, ident, text in cases:
        driver.send_raw(line)
        answer = driver.wait(lambda m: "error" in m and m.get("id") == ident, 30, f"error for {line[:40]!r}")
        expect(isinstance(answer["error"], str) and answer["error"].startswith(text), f"{line[:40]!r}: {answer}")
    failure = driver.call("start_share", {"path": os.path.join(work, "missing"), "options": {}})
    expect(failure.get("error", {}).get("kind") == "folder", f"missing folder {failure}")
    expect(driver.call("load_prefs")["ok"]["options"]["allowZip"] is True, "load_prefs still answers")
    driver.proc.stdin.close()
    driver.wait(lambda m: m.get("exit") == 0, 120, "the exit line")
    expect(driver.proc.wait(timeout=120) == 0, "exit code 0")


def run_case(program, helper_program, link_program, case):
    for tool in ("ip", "openssl", "mount"):
        if shutil.which(tool) is None:
            print(f"skipped: the {tool} tool is missing")
            return SKIP
    work = tempfile.mkdtemp(prefix="vt-share-netns-")
    service = driver = logind = None
    try:
        if not net.set_up_network():
            print("skipped: this kernel makes neither veth pairs nor dummy links, so there is no LAN interface")
            return SKIP
        net.mount_private_hosts(work)
        certs = os.path.join(work, "certs")
        os.makedirs(certs)
        net.make_certificates(certs)
        service, endpoint = net.start_link_service(link_program, certs, "normal")
        env = net.selftest_env(work, certs, helper_program, "normal")
        record = os.path.join(work, "helper-record.txt")
        logind = start_mock_logind() if case == "round_trip" else None
        bus = logind.address if logind else "unix:path=" + os.path.join(work, "no-bus")
        env.update(VANTOREL_LINK_ENDPOINT=endpoint, FAKE_CLOUDFLARED_RECORD=record, DBUS_SYSTEM_BUS_ADDRESS=bus)
        env.pop(INSIDE_MARK, None)
        driver = Driver(program, env)
        {"round_trip": round_trip, "bad_input": bad_input}[case](driver, work, certs, record, logind)
        print(f"{case}: as expected" + (" (with a mock logind)" if logind else " (no mock logind)"))
        return 0
    except AssertionError as e:
        print(f"FAILED: {e}")
        return 1
    finally:
        if driver is not None and driver.proc.poll() is None:
            driver.proc.kill()
            driver.proc.wait()
        if logind is not None:
            logind.close()
        if service is not None:
            service.kill()
            service.wait()
        shutil.rmtree(work, ignore_errors=True)


def main():
    if len(sys.argv) != 5 or sys.argv[4] not in CASES:
        print(f"usage: {sys.argv[0]} DRIVER FAKE_CLOUDFLARED FAKE_LINK_SERVICE {{{'|'.join(CASES)}}}")
        return 2
    if os.environ.get(INSIDE_MARK) != "1":
        return net.enter_namespace(__file__, INSIDE_MARK)
    return run_case(*sys.argv[1:])


if __name__ == "__main__":
    sys.exit(main())
