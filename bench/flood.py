#!/usr/bin/env python3
"""Holds a flood of connections against one running vantorel-serve-folder (bench/flood_memory.sh).

Worker processes (each with its own descriptor limit) open their share of the flood (--mix) and
hold it. Kinds:
  silent          connects and sends nothing
  header          --header-bytes of a request header that never ends
  stalled-get     a whole GET header with "content-length: 100000" and no body
  stalled-upload  the same for an upload
  trickle-get     a stalled GET that sends one body byte every --trickle seconds
  trickle-upload  the same for an upload
  slow-download   asks for /big.bin and stops reading after the first bytes
  slow-upload     an upload whose body moves at --slow-rate bytes a second (just above the pacing
                  rate, so it is never shed for its pace)
  slow-reader     asks for /big.bin and reads --read-bytes every --read-every seconds
While the flood is held, a download and an upload started before it go on at a steady pace, and
a new visitor asks for /a.txt a few times on fresh connections, with what a browser sends (every
other time with several KiB of cookies); the time to its reply is measured, and the server's
resident memory and descriptor count are sampled. With --honest-upload, an upload of that many
MiB then goes as fast as it can among the flood, and its rate is reported. Then the flood is
let go. Prints one line of figures; exits 1 when a visitor was not answered within
--visitor-limit seconds, or a transfer in progress failed.

--code: the server's access code: every request carries the session cookie it gives.
--forwarded same|distinct: requests carry a cf-connecting-ip line, one for all or one each.
--sources: addresses to connect from, in turn (LAN addresses of a private network namespace).
"""
import argparse
import multiprocessing
import os
import resource
import socket
import sys
import threading
import time

KINDS = ("silent", "header", "stalled-get", "stalled-upload", "trickle-get", "trickle-upload", "slow-download",
         "slow-upload", "slow-reader")
STALLED_BODY = 100000
SLOW_BODY = 1 << 30

# What a desktop browser sends beside host and cookie: about 800 bytes with the request line.
BROWSER_LINES = (
    "user-agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
    "Safari/537.36\r\n"
    "accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,*/*;q=0.8,"
    "application/signed-exchange;v=b3;q=0.7\r\n"
    "accept-encoding: gzip, deflate, br\r\n"
    "accept-language: en-GB,en;q=0.9,de;q=0.8,fr;q=0.7\r\n"
    "cache-control: max-age=0\r\n"
    "sec-ch-ua: \"Not_A Brand\";v=\"8\", \"Chromium\";v=\"120\", \"Google Chrome\";v=\"120\"\r\n"
    "sec-ch-ua-mobile: ?0\r\n"
    "sec-ch-ua-platform: \"Linux\"\r\n"
    "sec-fetch-dest: document\r\n"
    "sec-fetch-mode: navigate\r\n"
    "sec-fetch-site: same-origin\r\n"
    "sec-fetch-user: ?1\r\n"
    "upgrade-insecure-requests: 1\r\n"
    "referer: http://127.0.0.1/docs/\r\n")


class Target:
    def __init__(self, args, cookie):
        self.host, self.port, self.cookie = args.host, args.port, cookie
        self.forwarded, self.sources = args.forwarded, args.sources.split(",") if args.sources else []

    def connect(self, serial, timeout=2.0, receive_buffer=0):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if receive_buffer:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        if self.sources:
            s.bind((self.sources[serial % len(self.sources)], 0))
        s.settimeout(timeout)
        try:
            s.connect((self.host, self.port))
        except OSError:
            s.close()
            raise
        return s

    def head(self, method_target, serial, extra=""):
        lines = f"{method_target} HTTP/1.1\r\nhost: {self.host}\r\n"
        if self.cookie:
            lines += f"cookie: {self.cookie}\r\n"
        if self.forwarded == "same":
            lines += "cf-connecting-ip: 203.0.113.7\r\n"
        elif self.forwarded == "distinct":
            lines += f"cf-connecting-ip: 2001:db8:{serial >> 16:x}:{serial & 0xffff:x}::1\r\n"
        return (lines + extra).encode()


def opening(target, kind, serial, header_bytes):
    """The bytes a flood connection of `kind` sends first."""
    if kind == "silent":
        return b""
    if kind == "header":
        return target.head("GET /a.txt", serial) + b"x-padding: " + b"p" * header_bytes
    if kind in ("slow-download", "slow-reader"):
        return target.head("GET /big.bin", serial, "\r\n")
    if kind == "slow-upload":
        return target.head(f"POST /__upload?name=slow-{os.getpid()}-{serial}.bin", serial,
                           f"content-length: {SLOW_BODY}\r\n\r\n")
    what = "GET /a.txt" if kind.endswith("get") else f"POST /__upload?name=flood-{os.getpid()}-{serial}.bin"
    return target.head(what, serial, f"content-length: {STALLED_BODY}\r\n\r\n")


class Pacing:
    """What the held connections of one worker send or read, and when."""

    def __init__(self, args):
        self.trickle, self.slow_rate = args.trickle, args.slow_rate
        self.read_bytes, self.read_every = args.read_bytes, args.read_every
        self.groups = {"trickle": [], "slow-upload": [], "slow-reader": []}
        self.due = {"trickle": 0.0, "slow-upload": 0.0, "slow-reader": 0.0}

    def add(self, kind, s):
        group = "trickle" if kind.startswith("trickle") else kind
        if group in self.groups:
            self.groups[group].append(s)

    def every(self, group):
        return {"trickle": self.trickle, "slow-upload": 1.0, "slow-reader": self.read_every}[group]

    def step(self, s, group):
        if group == "trickle":
            s.send(b"x")
        elif group == "slow-upload":
            s.sendall(b"u" * self.slow_rate)
        else:
            s.recv(self.read_bytes)

    def run_due(self):
        """Serves every group that is due; the seconds until the next one is (None: never)."""
        now = time.monotonic()
        for group, sockets in self.groups.items():
            if not sockets or self.due[group] > now:
                continue
            self.due[group] = now + self.every(group)
            for s in list(sockets):
                try:
                    self.step(s, group)
                except OSError:
                    sockets.remove(s)
        waits = [self.due[g] - time.monotonic() for g, sockets in self.groups.items() if sockets]
        return max(0.0, min(waits)) if waits else None


def hold(target, shares, args, ready, release):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    held, failed, pacing = [], 0, Pacing(args)
    for serial, kind in shares:
        try:
            reading = kind in ("slow-download", "slow-reader")
            s = target.connect(serial, receive_buffer=4096 if reading else 0)
            s.sendall(opening(target, kind, serial, args.header_bytes))
            if reading:
                s.recv(1024)
            s.settimeout(0.5)
            held.append(s)
            pacing.add(kind, s)
        except OSError:
            failed += 1
    ready.put((len(held), failed))
    while not release.wait(pacing.run_due()):
        pass
    for s in held:
        s.close()


def read_reply(s):
    """The status and the body length of the reply on `s` (read to its end)."""
    reply = b""
    while b"\r\n\r\n" not in reply:
        more = s.recv(65536)
        if not more:
            return None, 0
        reply += more
    head, body = reply.split(b"\r\n\r\n", 1)
    status = int(head.split()[1])
    length = next((int(line.split(b":")[1]) for line in head.split(b"\r\n") if line.lower().startswith(b"content-length:")), 0)
    got = len(body)
    while got < length:
        more = s.recv(65536)
        if not more:
            break
        got += len(more)
    return status, got


def visitor(target, serial, limit, cookie_bytes):
    """Seconds until a new visitor's reply arrived and its status, or None."""
    started = time.monotonic()
    cookie = f"cookie: prefs={'c' * cookie_bytes}\r\n" if cookie_bytes else ""
    try:
        with target.connect(serial, timeout=limit) as s:
            s.sendall(target.head("GET /a.txt", serial, BROWSER_LINES + cookie + "connection: close\r\n\r\n"))
            status, _ = read_reply(s)
        return (time.monotonic() - started, status) if status else None
    except OSError:
        return None


class Steady(threading.Thread):
    """A download or an upload at about `rate` bytes a second: the upload to its end, the
    download until `enough` is set."""

    def __init__(self, target, serial, upload_bytes, rate, enough):
        super().__init__(daemon=True)
        self.target, self.serial, self.upload_bytes, self.rate = target, serial, upload_bytes, rate
        self.enough = enough
        self.result = "not finished"

    def run(self):
        try:
            with self.target.connect(self.serial, timeout=60, receive_buffer=65536) as s:
                if self.upload_bytes:
                    s.sendall(self.target.head(f"POST /__upload?name=steady-{os.getpid()}.bin", self.serial,
                                               f"content-length: {self.upload_bytes}\r\nconnection: close\r\n\r\n"))
                    piece = b"u" * (self.rate // 10)
                    for sent in range(0, self.upload_bytes, len(piece)):
                        s.sendall(piece[: self.upload_bytes - sent])
                        time.sleep(0.1)
                    status, _ = read_reply(s)
                    self.result = f"upload {status}"
                else:
                    s.sendall(self.target.head("GET /big.bin", self.serial, "connection: close\r\n\r\n"))
                    reply = b""
                    while b"\r\n\r\n" not in reply:
                        reply += s.recv(4096)
                    head, body = reply.split(b"\r\n\r\n", 1)
                    got, started = len(body), time.monotonic()
                    while not self.enough.is_set():
                        more = s.recv(self.rate // 10)
                        if not more:
                            raise OSError("the download was cut")
                        got += len(more)
                        time.sleep(0.1)
                    rate = got / (time.monotonic() - started) / (1 << 20)
                    self.result = f"download {head.split()[1].decode()} {got >> 20} MiB at {rate:.1f} MiB/s"
        except (OSError, ValueError, IndexError) as e:
            self.result = f"failed: {e}"


def honest_upload(target, serial, mib):
    """The status and MiB/s of an upload of `mib` MiB sent as fast as the server takes it."""
    piece = b"h" * (1 << 20)
    started = time.monotonic()
    try:
        with target.connect(serial, timeout=60) as s:
            s.sendall(target.head(f"POST /__upload?name=honest-{os.getpid()}.bin", serial,
                                  f"content-length: {mib << 20}\r\nconnection: close\r\n\r\n"))
            for _ in range(mib):
                s.sendall(piece)
            status, _ = read_reply(s)
    except OSError as e:
        return f"failed: {e}", 0.0
    return status, mib / (time.monotonic() - started)


def status_kib(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def session_cookie(args):
    if not args.code:
        return None
    with socket.create_connection((args.host, args.port), timeout=10) as s:
        body = f"code={args.code}".encode()
        s.sendall(f"POST /__auth HTTP/1.1\r\nhost: {args.host}\r\ncontent-type: application/x-www-form-urlencoded\r\n"
                  f"content-length: {len(body)}\r\nconnection: close\r\n\r\n".encode() + body)
        reply = b""
        while more := s.recv(65536):
            reply += more
    for line in reply.split(b"\r\n"):
        if line.lower().startswith(b"set-cookie:"):
            return line.split(b":", 1)[1].split(b";")[0].strip().decode()
    sys.exit("the access code opened no session")


def parse_mix(text):
    mix = []
    for part in text.split(","):
        kind, _, count = part.partition(":")
        if kind not in KINDS:
            sys.exit(f"unknown kind {kind}; kinds: {', '.join(KINDS)}")
        mix.append((kind, int(count)))
    return mix


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--pid", type=int, required=True)
    p.add_argument("--mix", default="silent:20000", help="kind:count,... (kinds: " + ", ".join(KINDS) + ")")
    p.add_argument("--header-bytes", type=int, default=60000)
    p.add_argument("--trickle", type=float, default=30.0)
    p.add_argument("--slow-rate", type=int, default=1200, help="bytes a second of each slow-upload")
    p.add_argument("--read-bytes", type=int, default=4096, help="what each slow-reader reads at a time")
    p.add_argument("--read-every", type=float, default=5.0, help="seconds between a slow-reader's reads")
    p.add_argument("--honest-upload", type=int, default=0, help="MiB of an upload sent at full speed among the flood")
    p.add_argument("--code")
    p.add_argument("--forwarded", choices=("none", "same", "distinct"), default="none")
    p.add_argument("--sources", default="")
    p.add_argument("--uploads", action="store_true", help="the server takes uploads: one goes on during the flood")
    p.add_argument("--processes", type=int, default=4)
    p.add_argument("--hold", type=float, default=3.0, help="seconds the flood is held before the visitors come")
    p.add_argument("--visitors", type=int, default=5)
    p.add_argument("--visitor-limit", type=float, default=2.0)
    args = p.parse_args()

    target = Target(args, session_cookie(args))
    enough = threading.Event()
    steady = [Steady(target, 1 << 30, 0, 1 << 20, enough)]
    if args.uploads:
        steady.append(Steady(target, (1 << 30) + 1, 8 << 20, 1 << 20, enough))
    for t in steady:
        t.start()

    connections = list(enumerate(kind for kind, count in parse_mix(args.mix) for _ in range(count)))
    ready, release = multiprocessing.Queue(), multiprocessing.Event()
    workers = [multiprocessing.Process(target=hold, args=(target, connections[w :: args.processes], args, ready, release))
               for w in range(args.processes)]
    started = time.monotonic()
    for w in workers:
        w.start()
    opened = failed = 0
    for _ in workers:
        o, f = ready.get()
        opened, failed = opened + o, failed + f
    flood_seconds = time.monotonic() - started
    time.sleep(args.hold)
    rss_during = status_kib(args.pid, "VmRSS")
    fds = len(os.listdir(f"/proc/{args.pid}/fd"))
    waits = []
    for i in range(args.visitors):
        waits.append(visitor(target, (1 << 30) + 2 + i, 10.0, 6000 if i % 2 else 0))
        time.sleep(0.2)
    honest = honest_upload(target, (1 << 30) + 1000, args.honest_upload) if args.honest_upload else None
    enough.set()
    release.set()
    for w in workers:
        w.join()
    for t in steady:
        t.join(120)
    answered = [w for w in waits if w is not None]
    slowest = max(w[0] for w in answered) if answered else float("nan")
    statuses = sorted({w[1] for w in answered})
    transfers = "; ".join(t.result for t in steady)
    transfers_ok = all(" 200" in t.result for t in steady)
    if honest:
        transfers += f"; honest upload {honest[0]} at {honest[1]:.0f} MiB/s"
        transfers_ok = transfers_ok and honest[0] == 200
    ok = len(answered) == len(waits) and slowest <= args.visitor_limit and transfers_ok
    print(f"opened {opened} (failed {failed}) in {flood_seconds:.1f}s; server fds {fds}; "
          f"RSS during {rss_during / 1024:.1f} MiB (peak {status_kib(args.pid, 'VmHWM') / 1024:.1f}); "
          f"visitors answered {len(answered)}/{len(waits)} {statuses}, slowest {slowest:.3f}s; {transfers}"
          f"{'' if ok else '  <-- a visitor was kept out or a transfer failed'}")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
