#!/usr/bin/env python3
"""Floods one running vantorel-serve-folder (bench/flood_memory.sh) and measures who is still served.

With --mix, worker processes (each with its own descriptor limit) open their share of a flood of
connections and hold it. Connection kinds:
  silent          connects and sends nothing
  header          --header-bytes of a request header that never ends
  header-trickle  a request header that grows by one byte a second and never ends
  stalled-get     a whole GET header with "content-length: 100000" and no body
  stalled-upload  the same for an upload
  trickle-get     a stalled GET that sends one body byte every --trickle seconds
  trickle-upload  the same for an upload
  slow-download   asks for /big.bin and stops reading after the first bytes
  slow-upload     an upload whose body moves at --slow-rate bytes a second (just above the pacing
                  rate, so it is never shed for its pace)
  moving-upload   the same at 1.1-3 KiB a second, each connection at its own rate
  slow-reader     asks for /big.bin and reads --read-bytes every --read-every seconds
  chunk-writer    a 32 MiB piece of one of --chunk-uploads chunked uploads, sent at --slow-rate
  chunk-waiter    a piece of the same upload sent while the writer's is still arriving (half its
                  body sent, so that once its turn comes it ends without opening an upload)
While the flood is held, a download and an upload started before it go on at a steady pace, and
a new visitor asks for /a.txt a few times on fresh connections, with what a browser sends (every
other time with several KiB of cookies); the time to its reply is measured, and the server's
resident memory and descriptor count are sampled. With --honest-upload, an upload of that many
MiB then goes as fast as it can among the flood. Then the flood is let go.

With --kind, one of the ways a server under load has given out, each bounded by --time-limit
seconds, its counts scaled with the server's descriptor limit (the figures at 1,024 given):
  fdburst       for each of --fill idle connections and each of --free, the idle connections, then
                the server's descriptor limit lowered so that only that many numbers stay unused
                (for 2 s, as descriptors come back when downloads end) and a burst of --burst
                browser requests over every route: answers against closes without a status line
  linestraddle  --straddlers connections sending a header laid out so that each of the server's
                reads (--first-read bytes, then --line-bytes) ends two bytes into a line, for
                --seconds (stopped early once the server has grown by --rss-cap MiB): the memory
                it takes (goal: at most 64 MiB) and whether it answers 431
  hdrtrickle    921 headers trickling at one byte a second (18,000 at 20,000); every browser
                sends 6 KiB of cookies and must be answered 200
  chunkwait     120 pieces of chunked uploads, each waiting for a piece of its upload that is
                still arriving
  deepreader    a download read at --reader-rate through a deep receive buffer while 98 uploads
                move (1,914 at 20,000) and, after --reader-lead seconds, 32 visitors come: the
                download must arrive whole
  slowzip       two archives read at --zip-rate, then --zip-asks new archive requests
  movingup      98 uploads moving at 1.1-3 KiB a second (1,914 at 20,000)
Among each but linestraddle (whose measure is memory), the honest transfers run at full speed: a
64 MiB download, a 32 MiB upload and a 32 MiB one in the upload script's 4 MiB pieces, each
checked by hash against --share. One answered 503 with retry-after is tried again, up to
--honest-tries times; an upload still refused so counts as delayed, a download as kept out.

Prints one line of figures: how many browsers were served 200 within --visitor-limit seconds and
their statuses, the transfers, the server's resident memory before, at its peak during and
--settle seconds after the flood, and the kind's own figures; with --json the same figures are
appended to that file as one JSON object. Exits 1 when a browser was not served in time, a
transfer failed or came out short, or the kind's own goal was missed.

--code: the server's access code: every request carries the session cookie it gives.
--forwarded same|distinct: requests carry a cf-connecting-ip line, one for all or one each.
--sources: addresses to connect from, in turn (LAN addresses of a private network namespace).
"""
import argparse
import collections
import fcntl
import hashlib
import itertools
import json
import multiprocessing
import os
import random
import resource
import socket
import struct
import sys
import threading
import time

CONNECTION_KINDS = ("silent", "header", "header-trickle", "stalled-get", "stalled-upload", "trickle-get",
                    "trickle-upload", "slow-download", "slow-upload", "moving-upload", "slow-reader", "chunk-writer",
                    "chunk-waiter")
STALLED_BODY = 100000
SLOW_BODY = 1 << 30
MOVING_RATES = (1126, 3072)  # bytes a second of moving uploads: the slowest and the fastest
CHUNK_PIECE = 32 << 20  # the largest piece the server takes
CHUNK_TOTAL = 2 * CHUNK_PIECE
WAITER_BODY = 1024
SCRIPT_PIECE = 4 << 20  # what the upload script sends at a time
COOKIE_BYTES = 6000
# Serials of measured visitors and honest transfers lie above any flood's, so that each has a
# cf-connecting-ip of its own.
MEASURED = 1 << 30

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

    def head(self, method_target, serial, extra="", cookie=""):
        """The request line and header lines up to `extra`; the session's cookie and `cookie` share
        one line, as a browser sends them."""
        lines = f"{method_target} HTTP/1.1\r\nhost: {self.host}\r\n"
        cookies = "; ".join(c for c in (self.cookie, cookie) if c)
        if cookies:
            lines += f"cookie: {cookies}\r\n"
        if self.forwarded == "same":
            lines += "cf-connecting-ip: 203.0.113.7\r\n"
        elif self.forwarded == "distinct":
            lines += f"cf-connecting-ip: 2001:db8:{serial >> 16:x}:{serial & 0xffff:x}::1\r\n"
        return (lines + extra).encode()


def chunk_target(args, serial):
    """A piece at offset 0 of one of --chunk-uploads chunked uploads, by serial."""
    upload = f"wait-{args.tag}-{serial % args.chunk_uploads}"
    return f"/__upload-chunk?name={upload}.bin&uploadId={upload}&offset=0&total={CHUNK_TOTAL}"


def moving_rate(serial):
    low, high = MOVING_RATES
    return low + serial * 97 % (high - low + 1)


def opening(target, kind, serial, args):
    """The bytes a flood connection of `kind` sends first."""
    if kind == "silent":
        return b""
    if kind == "header":
        return target.head("GET /a.txt", serial) + b"x-padding: " + b"p" * args.header_bytes
    if kind == "header-trickle":
        return target.head("GET /a.txt", serial) + b"x-trickle: "
    if kind in ("slow-download", "slow-reader"):
        return target.head("GET /big.bin", serial, "\r\n")
    if kind in ("slow-upload", "moving-upload"):
        return target.head(f"POST /__upload?name={kind}-{os.getpid()}-{serial}.bin", serial,
                           f"content-length: {SLOW_BODY}\r\n\r\n")
    if kind == "chunk-writer":
        return target.head(f"POST {chunk_target(args, serial)}", serial, f"content-length: {CHUNK_PIECE}\r\n\r\n")
    if kind == "chunk-waiter":
        return (target.head(f"POST {chunk_target(args, serial)}", serial, f"content-length: {WAITER_BODY}\r\n\r\n")
                + b"w" * (WAITER_BODY // 2))
    what = "GET /a.txt" if kind.endswith("get") else f"POST /__upload?name=flood-{os.getpid()}-{serial}.bin"
    return target.head(what, serial, f"content-length: {STALLED_BODY}\r\n\r\n")


class Pacing:
    """What the held connections of one worker send or read, and when: each group at its own
    period, each connection what it sends (bytes) or reads (a count) at every step."""

    def __init__(self, args):
        self.period = {"trickle": args.trickle, "second": 1.0, "slow-reader": args.read_every}
        self.groups = {group: [] for group in self.period}
        self.due = dict.fromkeys(self.period, 0.0)
        self.slow = b"u" * args.slow_rate
        self.read_bytes = args.read_bytes

    def add(self, kind, serial, s):
        if kind in ("trickle-get", "trickle-upload"):
            self.groups["trickle"].append((s, b"x"))
        elif kind == "header-trickle":
            self.groups["second"].append((s, b"t"))
        elif kind in ("slow-upload", "chunk-writer"):
            self.groups["second"].append((s, self.slow))
        elif kind == "moving-upload":
            self.groups["second"].append((s, b"u" * moving_rate(serial)))
        elif kind == "slow-reader":
            self.groups["slow-reader"].append((s, self.read_bytes))

    def run_due(self):
        """Serves every group that is due; the seconds until the next one is (None: never)."""
        now = time.monotonic()
        for group, entries in self.groups.items():
            if not entries or self.due[group] > now:
                continue
            self.due[group] = now + self.period[group]
            for entry in list(entries):
                s, step = entry
                try:
                    s.recv(step) if isinstance(step, int) else s.sendall(step)
                except OSError:
                    entries.remove(entry)
        waits = [self.due[g] - time.monotonic() for g, entries in self.groups.items() if entries]
        return max(0.0, min(waits)) if waits else None

    def moving(self):
        return sum(len(entries) for entries in self.groups.values())


def unanswered(s):
    """True while the server has neither answered on `s` nor closed it."""
    try:
        s.setblocking(False)
        s.recv(1, socket.MSG_PEEK)
        return False
    except BlockingIOError:
        return True
    except OSError:
        return False


def hold(target, shares, args, ready, release):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    held, failed, pacing = [], 0, Pacing(args)
    for serial, kind in shares:
        try:
            reading = kind in ("slow-download", "slow-reader")
            s = target.connect(serial, receive_buffer=4096 if reading else 0)
            s.sendall(opening(target, kind, serial, args))
            if reading:
                s.recv(1024)
            s.settimeout(0.5)
            held.append(s)
            pacing.add(kind, serial, s)
        except OSError:
            failed += 1
    ready.put((len(held), failed))
    while not release.wait(pacing.run_due()):
        pass
    ready.put((pacing.moving(), sum(unanswered(s) for s in held)))
    for s in held:
        s.close()


class Flood:
    """The connections of a mix, opened by worker processes and held until let go."""

    def __init__(self, target, mix, args, first_serial=0):
        kinds = [kind for kind, count in mix for _ in range(count)]
        connections = [(first_serial + i, kind) for i, kind in enumerate(kinds)]
        processes = max(1, min(args.processes, len(connections)))
        self.ready, self.release = multiprocessing.Queue(), multiprocessing.Event()
        self.workers = [multiprocessing.Process(target=hold, args=(target, connections[w::processes], args, self.ready,
                                                                   self.release)) for w in range(processes)]

    def hold(self):
        """Opens the flood: how many connections it holds, how many failed, and the seconds it took."""
        started = time.monotonic()
        for w in self.workers:
            w.start()
        opened = failed = 0
        for _ in self.workers:
            o, f = self.ready.get(timeout=300)
            opened, failed = opened + o, failed + f
        return opened, failed, time.monotonic() - started

    def let_go(self):
        """Closes the flood: how many paced connections still moved, and how many the server had
        neither answered nor closed."""
        self.release.set()
        moving = quiet = 0
        for _ in self.workers:
            m, q = self.ready.get(timeout=120)
            moving, quiet = moving + m, quiet + q
        for w in self.workers:
            w.join()
        return moving, quiet


def read_head(s):
    """The status, the header fields (names in lower case) and the bytes that followed the head;
    None when the connection ended before a whole head."""
    data = b""
    while b"\r\n\r\n" not in data:
        more = s.recv(65536)
        if not more:
            return None
        data += more
    head, rest = data.split(b"\r\n\r\n", 1)
    lines = head.split(b"\r\n")
    fields = {}
    for line in lines[1:]:
        name, _, value = line.partition(b":")
        fields[name.strip().lower().decode("latin-1")] = value.strip().decode("latin-1")
    return int(lines[0].split()[1]), fields, rest


def read_body(s, fields, rest, sink=None):
    """Reads the body to its end (its content-length, else the close), each piece to `sink`; its length."""
    length = int(fields["content-length"]) if "content-length" in fields else None
    got = len(rest)
    if sink:
        sink(rest)
    while length is None or got < length:
        more = s.recv(1 << 20)
        if not more:
            break
        got += len(more)
        if sink:
            sink(more)
    return got


def read_reply(s):
    """The status and the body length of the reply on `s` (read to its end)."""
    head = read_head(s)
    if head is None:
        return None, 0
    status, fields, rest = head
    return status, read_body(s, fields, rest)


def browser_cookie(cookie_bytes):
    return f"prefs={'c' * cookie_bytes}" if cookie_bytes else ""


def visitor(target, serial, limit, cookie_bytes, path="/a.txt"):
    """Seconds until a new visitor's reply arrived and its status, or None."""
    started = time.monotonic()
    try:
        with target.connect(serial, timeout=limit) as s:
            s.sendall(target.head(f"GET {path}", serial, BROWSER_LINES + "connection: close\r\n\r\n",
                                  browser_cookie(cookie_bytes)))
            status, _ = read_reply(s)
        return (time.monotonic() - started, status) if status else None
    except (OSError, ValueError, IndexError):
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


def says_come_back(status, fields):
    return status == 503 and "retry-after" in fields


def file_digest(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        while piece := f.read(1 << 20):
            digest.update(piece)
    return digest.hexdigest()


class Honest(threading.Thread):
    """One honest transfer at full speed: a download of /big.bin, a whole upload, or an upload in
    the upload script's pieces (resumed from the server's count, as the script does). Checked by
    hash against the share; a 503 with retry-after is tried again after it, up to --honest-tries
    times, and counts as delayed: busy uploads may be told to come back."""

    def __init__(self, m, what, mib):
        super().__init__(daemon=True)
        self.m, self.what, self.size = m, what, mib << 20
        self.figures = {"what": what, "mib": mib, "outcome": "not finished", "tries": 0, "ok": False}

    def run(self):
        started = time.monotonic()
        data = random.Random(self.what).randbytes(self.size) if self.what != "download" else b""
        for tries in range(1, self.m.args.honest_tries + 1):
            self.figures["tries"] = tries
            try:
                outcome, wait = self.attempt(data, self.m.serial())
            except (OSError, ValueError, KeyError, IndexError) as e:
                outcome, wait = f"failed: {e}", None
            self.figures["outcome"] = outcome
            if wait is None or self.m.left() < wait + 5:
                break
            time.sleep(wait)
        seconds = time.monotonic() - started
        self.figures["seconds"] = round(seconds, 2)
        self.figures["ok"] = self.figures["outcome"] == "whole" or (
            self.what != "download" and self.figures["outcome"] == "delayed")
        if self.figures["outcome"] == "whole":
            self.figures["mib_per_s"] = round(self.size / (1 << 20) / seconds, 1)

    def attempt(self, data, serial):
        """One try: its outcome, and the seconds to wait before the next (None: no next)."""
        if self.what == "download":
            return self.download(serial)
        if self.what == "upload":
            name = f"honest-{self.m.args.tag}-{self.m.name}.bin"
            return self.post(serial, f"/__upload?name={name}", data, data)
        name = f"honest-{self.m.args.tag}-{self.m.name}-pieces.bin"
        target = f"/__upload-chunk?name={name}&uploadId=honest-{self.m.args.tag}-{self.m.name}&total={len(data)}"
        offset = 0
        for _ in range(3 * len(data) // SCRIPT_PIECE):
            piece = data[offset: offset + SCRIPT_PIECE]
            outcome, wait = self.post(serial, f"{target}&offset={offset}", piece, data)
            if not isinstance(outcome, int):
                return outcome, wait
            offset = outcome
        return f"no progress past {offset} bytes", None

    def download(self, serial):
        digest = hashlib.sha256()
        with self.m.target.connect(serial, timeout=30) as s:
            s.sendall(self.m.target.head("GET /big.bin", serial, BROWSER_LINES + "connection: close\r\n\r\n"))
            head = read_head(s)
            if head is None:
                return "closed without an answer", None
            status, fields, rest = head
            if status != 200:
                return self.refused(status, fields, rest)
            got = read_body(s, fields, rest, digest.update)
        length = int(fields.get("content-length", -1))
        if got != length:
            return f"short: {got} of {length} bytes", None
        expected = self.m.share_digest("big.bin")
        return ("whole" if expected in (None, digest.hexdigest()) else "bytes differ"), None

    def post(self, serial, target, body, whole):
        """An upload request: the stored file's outcome, the count to go on from (a piece taken),
        or a refusal."""
        with self.m.target.connect(serial, timeout=30) as s:
            s.sendall(self.m.target.head(f"POST {target}", serial,
                                         f"content-length: {len(body)}\r\nconnection: close\r\n\r\n"))
            s.sendall(body)
            head = read_head(s)
            if head is None:
                return "closed without an answer", None
            status, fields, rest = head
            reply = bytearray()
            read_body(s, fields, rest, reply.extend)
        if status == 409 and "upload-chunk" in target:
            return json.loads(reply)["received"], None
        if status != 200:
            return self.refused(status, fields, reply)
        answer = json.loads(reply)
        if "upload-chunk" in target and not answer.get("complete"):
            return answer["received"], None
        return self.stored(answer["path"], whole), None

    def stored(self, path, whole):
        """Whether the stored upload holds the bytes sent; it is removed, so the share stays as it was."""
        if not self.m.args.share:
            return "whole"
        file = os.path.join(self.m.args.share, path)
        same = os.path.getsize(file) == len(whole) and file_digest(file) == hashlib.sha256(whole).hexdigest()
        os.unlink(file)
        return "whole" if same else "bytes differ"

    @staticmethod
    def refused(status, fields, body):
        if says_come_back(status, fields):
            return "delayed", min(float(fields["retry-after"]), 2.0)
        return f"status {status} {bytes(body[:60]).decode('latin-1')!r}", None


def status_kib(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


class RssWatch(threading.Thread):
    """The server's resident memory sampled until `done`: its peak, and `over` set once it passes `cap` KiB."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.cap, self.peak = pid, None, 0
        self.over, self.done = threading.Event(), threading.Event()

    def run(self):
        while not self.done.wait(0.1):
            try:
                rss = status_kib(self.pid, "VmRSS")
            except OSError:
                return
            self.peak = max(self.peak, rss)
            if self.cap and rss > self.cap:
                self.over.set()


def mib(kib):
    return round(kib / 1024, 1)


class Measure:
    """One run against the server: its descriptor limit, the time left, its memory watched, the
    browsers and honest transfers measured among the flood."""

    def __init__(self, target, args, name, seconds):
        self.target, self.args, self.name, self.pid = target, args, name, args.pid
        self.limit = resource.prlimit(args.pid, resource.RLIMIT_NOFILE)[0]
        self.started = time.monotonic()
        self.deadline = self.started + seconds
        self.rss_before = status_kib(self.pid, "VmRSS")
        self.rss = RssWatch(self.pid)
        self.rss.start()
        self.serials = itertools.count(MEASURED)
        self.digests = {}
        self.browsers = {"asked": 0, "served": 0, "answered": 0, "slowest": None, "statuses": {}}
        self.transfers = []

    def serial(self):
        return next(self.serials)

    def left(self):
        return max(0.0, self.deadline - time.monotonic())

    def scaled(self, at_1024):
        """A count given at 1,024 descriptors, scaled with the server's limit (--count overrides)."""
        return self.args.count or max(1, round(at_1024 * self.limit / 1024))

    def share_digest(self, name):
        if not self.args.share:
            return None
        if name not in self.digests:
            self.digests[name] = file_digest(os.path.join(self.args.share, name))
        return self.digests[name]

    def visit(self, count=None, cookie_every=2, spacing=0.2, honest=True):
        """New visitors one after another, every `cookie_every`-th with 6 KiB of cookies, while the
        honest transfers run at full speed."""
        sizes = (("download", 64), ("upload", 32), ("pieces", 32)) if self.args.uploads else (("download", 64),)
        honest = [Honest(self, what, size) for what, size in sizes] if honest and self.args.honest else []
        for h in honest:
            h.start()
        waits = []
        for i in range(self.args.visitors if count is None else count):
            cookie = COOKIE_BYTES if i % cookie_every == cookie_every - 1 else 0
            waits.append(visitor(self.target, self.serial(), 10.0, cookie))
            time.sleep(spacing)
        for h in honest:
            h.join(max(1.0, self.left()))
        answered = [w for w in waits if w is not None]
        served = [w for w in answered if w[1] == 200 and w[0] <= self.args.visitor_limit]
        self.browsers = {"asked": len(waits), "served": len(served), "answered": len(answered),
                         "slowest": round(max(w[0] for w in answered), 3) if answered else None,
                         "statuses": dict(collections.Counter(str(w[1]) for w in answered))}
        self.transfers = [h.figures for h in honest]

    def finish(self, what, figures, own_ok):
        """Prints the run's line (and its JSON object) once the server has had --settle seconds of
        quiet; 0 when every goal was met."""
        self.rss.done.set()
        seconds = round(time.monotonic() - self.started, 1)
        time.sleep(self.args.settle)
        after = status_kib(self.pid, "VmRSS")
        b = self.browsers
        ok = own_ok and b["served"] == b["asked"] and all(t["ok"] for t in self.transfers)
        record = {"kind": self.name, "descriptor_limit": self.limit, "seconds": seconds, **figures, "browsers": b,
                  "transfers": self.transfers,
                  "rss_mib": {"before": mib(self.rss_before), "peak": mib(self.rss.peak), "after": mib(after)},
                  "ok": ok}
        transfers = ", ".join(f"{t['what']} {t['outcome']}" + (f" ({t['tries']} tries)" if t["tries"] > 1 else "")
                              for t in self.transfers)
        print(f"{what}; in {seconds}s; browsers served 200 within {self.args.visitor_limit:g}s: {b['served']}/{b['asked']} "
              f"{b['statuses']}, slowest {b['slowest'] or '-'}s; transfers: {transfers or 'none'}; RSS before "
              f"{mib(self.rss_before)} MiB, peak {mib(self.rss.peak)}, after {mib(after)}"
              f"{'' if ok else '  <-- a goal was missed'}", flush=True)
        if self.args.json:
            with open(self.args.json, "a") as f:
                f.write(json.dumps(record) + "\n")
        return 0 if ok else 1


def ask(m, method, target, body=b"", timeout=5.0):
    """One browser request on a fresh connection: (outcome, status, fields, body, seconds), the
    outcome "answered", "silent" (closed without a status line), "no answer" or "no connection"."""
    serial = m.serial()
    started = time.monotonic()
    try:
        s = m.target.connect(serial, timeout=timeout)
    except OSError:
        return "no connection", None, {}, b"", time.monotonic() - started
    with s:
        try:
            extra = BROWSER_LINES + (f"content-length: {len(body)}\r\n" if method == "POST" else "")
            s.sendall(m.target.head(f"{method} {target}", serial, extra + "connection: close\r\n\r\n") + body)
            head = read_head(s)
            if head is None:
                return "silent", None, {}, b"", time.monotonic() - started
            status, fields, rest = head
            reply = bytearray()
            read_body(s, fields, rest, reply.extend)
        except socket.timeout:
            return "no answer", None, {}, b"", time.monotonic() - started
        except OSError:
            return "silent", None, {}, b"", time.monotonic() - started
        except (ValueError, IndexError):
            return "malformed", None, {}, b"", time.monotonic() - started
    return "answered", status, fields, bytes(reply), time.monotonic() - started


def routes(args, n):
    """The route of a burst's `n`-th request: what a browser asks of every route."""
    name = f"burst-{args.tag}-{n}"
    return (("GET", "/a.txt", b""),
            ("GET", "/big.bin", b""),
            ("GET", "/docs/", b""),
            ("GET", "/", b""),
            ("GET", f"/__thumb?path=pic.png&w={64 + n % 512}", b""),
            ("GET", "/__zip?path=docs", b""),
            ("POST", f"/__upload?name={name}.txt&path=burst", b"uploaded"),
            ("POST", f"/__upload-chunk?name={name}.txt&uploadId={name}&offset=0&total=5&path=burst", b"chunk"),
            )[n % 8]


def open_fds(pid):
    return {int(fd) for fd in os.listdir(f"/proc/{pid}/fd")}


def settled_fds(pid):
    """The server's open descriptors once their count has stopped changing (at most 3 s)."""
    last, same = None, 0
    for _ in range(30):
        fds = open_fds(pid)
        same = same + 1 if last is not None and len(fds) == len(last) else 0
        if same == 2:
            break
        last = fds
        time.sleep(0.1)
    return fds


def limit_leaving(fds, free):
    """The descriptor limit below which exactly `free` numbers are unused: the kernel gives the
    lowest unused number, and none at or past the limit."""
    unused = 0
    for n in itertools.count():
        if n in fds:
            continue
        if unused == free:
            return n
        unused += 1


def burst(m, count, first, limit, short_for):
    """`count` browser requests at once over every route while the server's descriptor limit is
    `limit`, given back after `short_for` seconds (as descriptors come back when downloads end), so
    that a connection waiting to be taken in is answered then: what `ask` says of each."""
    soft, hard = resource.prlimit(m.pid, resource.RLIMIT_NOFILE)
    go, results = threading.Event(), [("no answer", None, {}, b"", 0.0)] * count

    def one(i):
        go.wait()
        results[i] = ask(m, *routes(m.args, first + i))

    threads = [threading.Thread(target=one, args=(i,), daemon=True) for i in range(count)]
    for t in threads:
        t.start()
    try:
        resource.prlimit(m.pid, resource.RLIMIT_NOFILE, (limit, hard))
        go.set()
        given_back = time.monotonic() + short_for
        for t in threads:
            t.join(max(0.0, given_back - time.monotonic()))
    finally:
        resource.prlimit(m.pid, resource.RLIMIT_NOFILE, (soft, hard))
    for t in threads:
        t.join(10)
    return results


def kind_fdburst(m):
    args = m.args
    outcomes, statuses, silent_at, slowest, bare_503, bursts = collections.Counter(), collections.Counter(), {}, 0.0, 0, 0
    for fill_count, free in itertools.product((int(f) for f in args.fill.split(",")),
                                              [int(f) for f in args.free.split(",")]):
        if m.left() < 15:
            break
        fill = []
        for _ in range(fill_count):
            try:
                fill.append(m.target.connect(m.serial()))
            except OSError:
                pass
        limit = limit_leaving(settled_fds(m.pid), free)
        results = burst(m, args.burst, bursts * args.burst, limit, 2.0)
        for s in fill:
            s.close()
        bursts += 1
        for outcome, status, fields, _, seconds in results:
            outcomes[outcome] += 1
            if outcome == "silent":
                at = f"{free} free beside {len(fill)} idle"
                silent_at[at] = silent_at.get(at, 0) + 1
            if outcome == "answered":
                statuses[str(status)] += 1
                slowest = max(slowest, seconds)
                bare_503 += status == 503 and not says_come_back(status, fields)
        time.sleep(0.3)
    m.visit()
    fine = set(statuses) <= {"200", "503"} and not bare_503
    own_ok = bursts > 0 and outcomes["answered"] == bursts * args.burst and fine
    what = (f"fdburst: {bursts} bursts of {args.burst} over 8 routes at {args.free} free descriptors beside "
            f"{args.fill} idle connections: answered {outcomes['answered']} {dict(statuses)} (503 without "
            f"retry-after {bare_503}), closed without an answer {outcomes['silent']} {silent_at}, unanswered "
            f"{outcomes['no answer']}, not connected {outcomes['no connection']}, slowest answer {slowest:.2f}s")
    figures = {"bursts": bursts, "burst": args.burst, "free": args.free, "fill": args.fill,
               "outcomes": dict(outcomes), "statuses": dict(statuses), "silent": silent_at,
               "bare_503": bare_503, "slowest_answer": round(slowest, 3)}
    return m.finish(what, figures, own_ok)


def field_line(name, size):
    """A header line of exactly `size` bytes with its CRLF."""
    return name + b"s" * (size - len(name) - 2) + b"\r\n"


SIOCOUTQNSD = 0x894B  # bytes a socket holds that it has not sent yet


def unsent(s):
    return struct.unpack("i", fcntl.ioctl(s.fileno(), SIOCOUTQNSD, b"\0" * 4))[0]


class Straddler(threading.Thread):
    """A header sent until `stop`, laid out so that each of the server's reads (the first of
    --first-read bytes, then --line-bytes each) ends two bytes into a line: a parser that keeps
    what it holds under its limit, but not what it has consumed, never stops. The bytes of each
    read go as one segment of their own (no coalescing, never while earlier ones wait for the
    window, at most --straddle-rate bytes a second), so that a read never finds part of one.
    Then what the server answered, if anything."""

    def __init__(self, m, stop):
        super().__init__(daemon=True)
        self.m, self.stop = m, stop
        self.sent, self.status, self.ended = 0, None, "stopped"

    def run(self):
        line_bytes, rate = self.m.args.line_bytes, self.m.args.straddle_rate
        # Each later read: the rest of a line and the first two bytes of the next.
        reads = [field_line(f"x-straddle-{k:02d}: ".encode(), line_bytes)[2:] + b"x-" for k in range(64)]
        serial = self.m.serial()
        head = self.m.target.head("GET /a.txt", serial)
        first = head + field_line(b"x-pad: ", self.m.args.first_read - 2 - len(head))
        first += BROWSER_LINES.encode() + field_line(b"x-straddle: ", line_bytes - len(BROWSER_LINES)) + b"x-"
        try:
            s = self.m.target.connect(serial)
        except OSError:
            self.ended = "no connection"
            return
        with s:
            try:
                s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                s.sendall(first)
                self.sent, started = len(first), time.monotonic()
                for piece in itertools.cycle(reads):
                    while not self.stop.is_set() and (unsent(s) or self.sent > rate * (time.monotonic() - started)):
                        time.sleep(0.0005)
                    if self.stop.is_set():
                        break
                    s.sendall(piece)
                    self.sent += len(piece)
            except OSError:
                self.ended = "closed by the server"
            try:
                s.settimeout(2)
                head = read_head(s)
                self.status = head[0] if head else None
            except OSError:
                pass


def kind_linestraddle(m):
    args = m.args
    m.rss.cap = m.rss_before + args.rss_cap * 1024
    stop = threading.Event()
    straddlers = [Straddler(m, stop) for _ in range(args.straddlers)]
    started = time.monotonic()
    for t in straddlers:
        t.start()
    m.rss.over.wait(min(3.0, args.seconds / 2))
    m.visit(honest=False)  # memory is what this measures: transfers at full speed would blur it
    m.rss.over.wait(max(0.0, args.seconds - (time.monotonic() - started)))
    capped = m.rss.over.is_set()
    stop.set()
    for t in straddlers:
        t.join(5)
    held = time.monotonic() - started
    answers = dict(collections.Counter(f"{t.status or 'no status'} ({t.ended})" for t in straddlers))
    grew = mib(m.rss.peak - m.rss_before)
    own_ok = not capped and grew <= 64 and all(t.status == 431 for t in straddlers)
    what = (f"linestraddle: {args.straddlers} headers of {args.line_bytes}-byte lines for {held:.1f}s"
            f"{' (stopped at the memory cap)' if capped else ''}, {sum(t.sent for t in straddlers) >> 20} MiB sent: "
            f"answers {answers}, memory grew {grew} MiB (goal: at most 64)")
    figures = {"straddlers": args.straddlers, "line_bytes": args.line_bytes, "seconds": round(held, 1),
               "capped": capped, "mib_sent": [t.sent >> 20 for t in straddlers], "answers": answers,
               "grew_mib": grew}
    return m.finish(what, figures, own_ok)


def held_flood(m, mix, first_serial=0):
    flood = Flood(m.target, mix, m.args, first_serial)
    return flood, flood.hold()


def kind_hdrtrickle(m):
    count = m.scaled(921.6)  # 18,000 at 20,000 descriptors
    flood, (opened, failed, seconds) = held_flood(m, [("header-trickle", count)])
    time.sleep(m.args.hold)
    m.visit(count=max(8, m.args.visitors), cookie_every=1)
    flood.let_go()
    what = f"hdrtrickle: {opened} headers trickling at 1 B/s (failed {failed}, opened in {seconds:.1f}s)"
    return m.finish(what, {"connections": opened, "failed": failed}, True)


def kind_chunkwait(m):
    args = m.args
    count = m.scaled(120)
    # One short of the cap on one client's open uploads (16): the honest upload in pieces keeps its place.
    args.chunk_uploads = args.chunk_uploads or min(15, max(1, count // 8))
    writers, (wrote, _, _) = held_flood(m, [("chunk-writer", args.chunk_uploads)])
    time.sleep(1.0)  # their pieces are arriving before any waiter comes
    waiters, (opened, failed, seconds) = held_flood(m, [("chunk-waiter", count)], args.chunk_uploads)
    time.sleep(args.hold)
    m.visit()
    _, waiting = waiters.let_go()
    writing, _ = writers.let_go()
    what = (f"chunkwait: {opened} pieces (failed {failed}, opened in {seconds:.1f}s) waiting for {wrote} pieces "
            f"arriving at {args.slow_rate} B/s; {waiting} still unanswered and {writing} writers moving when let go")
    figures = {"waiters": opened, "failed": failed, "writers": wrote, "still_waiting": waiting, "writers_moving": writing}
    return m.finish(what, figures, True)


class SlowDownload(threading.Thread):
    """A download read at `rate` bytes a second through a `receive_buffer`-byte buffer until
    `hurry` (then to its end at full speed) or `leave` (then it is closed)."""

    def __init__(self, m, path, rate, receive_buffer, expected=None):
        super().__init__(daemon=True)
        self.m, self.path, self.rate, self.receive_buffer, self.expected = m, path, rate, receive_buffer, expected
        self.hurry, self.leave, self.answered = threading.Event(), threading.Event(), threading.Event()
        self.status, self.slow_bytes, self.got, self.length, self.outcome = None, 0, 0, None, "not finished"

    def run(self):
        serial = self.m.serial()
        digest = hashlib.sha256()
        try:
            with self.m.target.connect(serial, timeout=30, receive_buffer=self.receive_buffer) as s:
                s.sendall(self.m.target.head(f"GET {self.path}", serial, BROWSER_LINES + "connection: close\r\n\r\n"))
                head = read_head(s)
                self.answered.set()
                if head is None:
                    self.outcome = "closed without an answer"
                    return
                self.status, fields, rest = head
                self.length = int(fields.get("content-length", -1))
                digest.update(rest)
                self.got = len(rest)
                started = time.monotonic()
                while not (self.hurry.is_set() or self.leave.is_set()) and self.got < self.length:
                    allowed = self.rate * (time.monotonic() - started)
                    if self.got >= allowed:
                        time.sleep(0.05)
                        continue
                    more = s.recv(min(65536, int(allowed) - self.got + 1))
                    if not more:
                        break
                    digest.update(more)
                    self.got += len(more)
                self.slow_bytes = self.got
                if self.leave.is_set():
                    self.outcome = "left"
                    return
                self.got += read_body(s, {"content-length": str(self.length - self.got)}, b"", digest.update)
        except OSError as e:
            self.outcome = f"failed: {e}"
            return
        finally:
            self.answered.set()
        if self.got != self.length:
            self.outcome = f"short: {self.got} of {self.length} bytes"
        else:
            self.outcome = "whole" if self.expected in (None, digest.hexdigest()) else "bytes differ"


def kind_deepreader(m):
    args = m.args
    reader = SlowDownload(m, "/big.bin", args.reader_rate, 4 << 20, m.share_digest("big.bin"))
    started = time.monotonic()
    reader.start()
    reader.answered.wait(10)
    uploads, (opened, failed, seconds) = held_flood(m, [("slow-upload", m.scaled(98))])
    time.sleep(max(0.0, min(args.reader_lead - (time.monotonic() - started), m.left() - 25)))
    m.visit(count=32, spacing=0.1)
    uploads.let_go()
    reader.hurry.set()
    reader.join(max(5.0, m.left()))
    what = (f"deepreader: a download read at {args.reader_rate >> 10} KiB/s ({reader.slow_bytes >> 10} KiB in "
            f"{time.monotonic() - started:.0f}s) beside {opened} uploads at {args.slow_rate} B/s (failed {failed}, "
            f"opened in {seconds:.1f}s) while 32 visitors came: the download {reader.outcome}")
    figures = {"reader_rate": args.reader_rate, "reader_slow_kib": reader.slow_bytes >> 10, "reader": reader.outcome,
               "uploads": opened, "failed": failed}
    return m.finish(what, figures, reader.outcome == "whole")


def whole_archive(body):
    return body.startswith(b"PK\x03\x04") and len(body) >= 22 and body[-22:-18] == b"PK\x05\x06"


def kind_slowzip(m):
    args = m.args
    readers = [SlowDownload(m, "/__zip?path=zipme", args.zip_rate, 4096) for _ in range(2)]
    for r in readers:
        r.start()
    for r in readers:
        r.answered.wait(20)
    time.sleep(max(0.0, min(args.zip_hold, m.left() - 20)))
    asks = collections.Counter()
    for _ in range(args.zip_asks):
        outcome, status, fields, body, _ = ask(m, "GET", "/__zip?path=docs", timeout=10)
        if outcome != "answered":
            asks[outcome] += 1
        elif status == 200:
            asks["200" if whole_archive(body) else "200 not whole"] += 1
        else:
            asks[f"{status}{'' if status != 503 or says_come_back(status, fields) else ' without retry-after'}"] += 1
        time.sleep(0.5)
    m.visit()
    for r in readers:
        r.leave.set()
        r.join(5)
    taken = [r.slow_bytes >> 10 for r in readers]
    what = (f"slowzip: two archives read at {args.zip_rate} B/s (statuses {[r.status for r in readers]}, {taken} KiB "
            f"taken), then {args.zip_asks} new archive requests: {dict(asks)}")
    own_ok = asks["200"] > 0 and set(asks) <= {"200", "503"}
    return m.finish(what, {"readers": [r.status for r in readers], "reader_kib": taken, "asks": dict(asks)}, own_ok)


def kind_movingup(m):
    count = m.scaled(98)  # 1,914 at 20,000 descriptors
    flood, (opened, failed, seconds) = held_flood(m, [("moving-upload", count)])
    time.sleep(m.args.hold)
    m.visit(count=max(8, m.args.visitors))
    moving, _ = flood.let_go()
    rate = sum(moving_rate(serial) for serial in range(opened)) >> 10
    what = (f"movingup: {opened} uploads at 1.1-3 KiB/s ({rate} KiB/s in all; failed {failed}, opened in "
            f"{seconds:.1f}s), {moving} still moving when let go")
    return m.finish(what, {"uploads": opened, "failed": failed, "still_moving": moving}, True)


MEASURES = {"fdburst": kind_fdburst, "linestraddle": kind_linestraddle, "hdrtrickle": kind_hdrtrickle,
            "chunkwait": kind_chunkwait, "deepreader": kind_deepreader, "slowzip": kind_slowzip,
            "movingup": kind_movingup}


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
        if kind not in CONNECTION_KINDS:
            sys.exit(f"unknown kind {kind}; kinds: {', '.join(CONNECTION_KINDS)}")
        mix.append((kind, int(count)))
    return mix


def run_mix(target, args):
    m = Measure(target, args, "mix", 600)
    enough = threading.Event()
    steady = [Steady(target, 1 << 30, 0, 1 << 20, enough)]
    if args.uploads:
        steady.append(Steady(target, (1 << 30) + 1, 8 << 20, 1 << 20, enough))
    for t in steady:
        t.start()
    m.serials = itertools.count(MEASURED + 2)
    flood = Flood(target, parse_mix(args.mix), args)
    opened, failed, flood_seconds = flood.hold()
    time.sleep(args.hold)
    rss_during = status_kib(args.pid, "VmRSS")
    fds = len(os.listdir(f"/proc/{args.pid}/fd"))
    waits = []
    for i in range(args.visitors):
        waits.append(visitor(target, m.serial(), 10.0, COOKIE_BYTES if i % 2 else 0))
        time.sleep(0.2)
    honest = None
    if args.honest_upload:
        honest = Honest(m, "upload", args.honest_upload)
        honest.run()
    enough.set()
    flood.let_go()
    for t in steady:
        t.join(120)
    m.rss.done.set()
    time.sleep(args.settle)
    answered = [w for w in waits if w is not None]
    slowest = max(w[0] for w in answered) if answered else float("nan")
    statuses = sorted({w[1] for w in answered})
    transfers = "; ".join(t.result for t in steady)
    transfers_ok = all(" 200" in t.result for t in steady)
    if honest:
        f = honest.figures
        transfers += f"; honest upload {f['outcome']} at {f.get('mib_per_s', 0):.0f} MiB/s"
        transfers_ok = transfers_ok and f["outcome"] == "whole"
    ok = len(answered) == len(waits) and slowest <= args.visitor_limit and transfers_ok
    after = status_kib(args.pid, "VmRSS")
    print(f"opened {opened} (failed {failed}) in {flood_seconds:.1f}s; server fds {fds}; "
          f"RSS during {rss_during / 1024:.1f} MiB (peak {m.rss.peak / 1024:.1f}, after {after / 1024:.1f}); "
          f"visitors answered {len(answered)}/{len(waits)} {statuses}, slowest {slowest:.3f}s; {transfers}"
          f"{'' if ok else '  <-- a visitor was kept out or a transfer failed'}", flush=True)
    if args.json:
        record = {"kind": "mix", "mix": args.mix, "descriptor_limit": m.limit, "opened": opened, "failed": failed,
                  "server_fds": fds, "visitors": {"asked": len(waits), "answered": len(answered),
                                                  "slowest": round(slowest, 3), "statuses": statuses},
                  "transfers": transfers, "rss_mib": {"before": mib(m.rss_before), "during": mib(rss_during),
                                                      "peak": mib(m.rss.peak), "after": mib(after)}, "ok": ok}
        with open(args.json, "a") as f:
            f.write(json.dumps(record) + "\n")
    return 0 if ok else 1


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--pid", type=int, required=True)
    p.add_argument("--kind", choices=sorted(MEASURES), help="a measure of its own (see above) instead of --mix")
    p.add_argument("--mix", default="silent:20000", help="kind:count,... (kinds: " + ", ".join(CONNECTION_KINDS) + ")")
    p.add_argument("--header-bytes", type=int, default=60000)
    p.add_argument("--trickle", type=float, default=30.0)
    p.add_argument("--slow-rate", type=int, default=1200, help="bytes a second of each slow-upload and chunk-writer")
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
    p.add_argument("--visitor-limit", type=float, default=1.0)
    p.add_argument("--settle", type=float, default=0.0, help="seconds of quiet before the memory after the flood")
    p.add_argument("--json", help="a file each run's figures are appended to, one JSON object a line")
    p.add_argument("--share", help="the shared folder, to check honest transfers by hash")
    p.add_argument("--time-limit", type=float, default=60.0, help="seconds a --kind may take, its --settle aside")
    p.add_argument("--no-honest", dest="honest", action="store_false", help="no honest transfers among a --kind")
    p.add_argument("--honest-tries", type=int, default=5)
    p.add_argument("--count", type=int, default=0, help="the flood's connections, instead of those scaled by the limit")
    p.add_argument("--free", default="0,1,2,5,10,20,30", help="fdburst: descriptors left unused, one burst each")
    p.add_argument("--fill", default="0,32", help="fdburst: idle connections held during a burst, one burst each")
    p.add_argument("--burst", type=int, default=20)
    p.add_argument("--straddlers", type=int, default=2)
    p.add_argument("--first-read", type=int, default=512, help="linestraddle: the server's first read of a request")
    p.add_argument("--line-bytes", type=int, default=4094, help="linestraddle: each of its later reads")
    p.add_argument("--straddle-rate", type=int, default=100 << 20, help="linestraddle: bytes a second, at most")
    p.add_argument("--seconds", type=float, default=10.0, help="linestraddle: how long the lines come")
    p.add_argument("--rss-cap", type=int, default=1024, help="linestraddle: MiB of growth that stops it early")
    p.add_argument("--chunk-uploads", type=int, default=0, help="chunkwait: uploads the waiting pieces belong to")
    p.add_argument("--reader-rate", type=int, default=16384)
    p.add_argument("--reader-lead", type=float, default=25.0, help="deepreader: seconds of reading before visitors")
    p.add_argument("--zip-rate", type=int, default=512, help="slowzip: below the pacing floor")
    p.add_argument("--zip-hold", type=float, default=22.0, help="slowzip: seconds of slow reading before new requests")
    p.add_argument("--zip-asks", type=int, default=6)
    args = p.parse_args()
    args.tag = f"{os.getpid()}"

    target = Target(args, session_cookie(args))
    if args.kind:
        return MEASURES[args.kind](Measure(target, args, args.kind, args.time_limit))
    return run_mix(target, args)


if __name__ == "__main__":
    sys.exit(main())
