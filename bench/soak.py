#!/usr/bin/env python3
"""Mixed-load soak against one running vantorel-serve-folder (started by bench/soak.sh).

Keep-alive workers send a weighted mix of requests (listings, small files, ranges, thumbnails,
ZIPs, whole and chunked uploads, wrong access codes, requests without the cookie, missing paths)
with the session cookie; slow readers download a large file a little at a time; cut-off uploads
send part of a body and hang up. Every status is counted per kind and checked against what that
kind may answer; bodies that can be checked (files, ranges, uploads read back) are compared byte
for byte. Each minute the server's descriptor count and resident memory are sampled. Traffic goes
to 127.0.0.1 only. Prints the summary; exits 1 when anything unexpected was seen.
"""
import argparse
import asyncio
import collections
import json
import os
import random
import socket
import sys
import time
import urllib.parse

HOST = "127.0.0.1"



def tunnel_visitor(serial):
    """The address the tunnel forwards for visitor `serial` (documentation ranges only), each in a
    /64 of its own: the server counts an IPv6 client's open uploads by its /64."""
    return f"2001:db8:{serial >> 16:x}:{serial & 0xffff:x}::1"

class Connection:
    """One HTTP/1.1 connection, reopened when the server closes it."""

    def __init__(self, port, rcvbuf=None):
        self.port, self.rcvbuf = port, rcvbuf
        self.reader = self.writer = None

    async def open(self):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if self.rcvbuf:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, self.rcvbuf)
        sock.setblocking(False)
        await asyncio.get_running_loop().sock_connect(sock, (HOST, self.port))
        self.reader, self.writer = await asyncio.open_connection(sock=sock, limit=1 << 20)

    def close(self):
        if self.writer:
            self.writer.transport.abort()
        self.reader = self.writer = None

    async def send_head(self, method, target, headers, length=None):
        if not self.writer:
            await self.open()
        lines = [f"{method} {target} HTTP/1.1", f"Host: {HOST}:{self.port}"]
        lines += [f"{k}: {v}" for k, v in headers.items()]
        if length is not None:
            lines.append(f"Content-Length: {length}")
        self.writer.write(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))

    async def read_reply(self, body_sink=None):
        """Status, lower-case headers and body (or its length when a sink takes the bytes)."""
        status_line = await self.reader.readuntil(b"\r\n")
        status = int(status_line.split()[1])
        headers = {}
        while (line := await self.reader.readuntil(b"\r\n")) != b"\r\n":
            name, _, value = line.decode("latin-1").partition(":")
            headers[name.strip().lower()] = value.strip()
        length = int(headers.get("content-length", "0"))
        body = await body_sink(self.reader, length) if body_sink else await self.reader.readexactly(length)
        if headers.get("connection", "").lower() == "close":
            self.close()
        return status, headers, body

    async def request(self, method, target, headers=None, body=b"", body_sink=None):
        await self.send_head(method, target, headers or {}, len(body) if method == "POST" else None)
        if body:
            self.writer.write(body)
        await self.writer.drain()
        return await self.read_reply(body_sink)


class Share:
    """What soak.sh put in the shared folder (names and contents), rebuilt here from the same seed."""

    def __init__(self, folder):
        self.folder = os.path.realpath(folder)
        with open(os.path.join(folder, "big.bin"), "rb") as f:
            self.big = f.read()
        self.small = {}
        for name in sorted(os.listdir(os.path.join(folder, "small"))):
            with open(os.path.join(folder, "small", name), "rb") as f:
                self.small[name] = f.read()
        self.pictures = sorted(os.listdir(os.path.join(folder, "pictures")))
        self.blob = random.Random(7).randbytes(1 << 20)  # upload bodies are slices of this


class Stats:
    def __init__(self):
        self.statuses = collections.defaultdict(collections.Counter)  # kind -> status -> count
        self.unexpected = collections.Counter()
        self.samples = []  # first unexpected answers, for the report
        self.done = 0

    def record(self, kind, status, ok, detail=""):
        self.statuses[kind][status] += 1
        self.done += 1
        if not ok:
            self.unexpected[kind] += 1
            if len(self.samples) < 20:
                self.samples.append(f"{kind}: {status} {detail}"[:300])


class Bucket:
    """At most `rate` starts a second (a burst of `rate`) for the kinds that fill the disk."""

    def __init__(self, rate):
        self.rate, self.tokens, self.last = rate, rate, time.monotonic()

    def take(self):
        now = time.monotonic()
        self.tokens = min(self.rate, self.tokens + (now - self.last) * self.rate)
        self.last = now
        if self.tokens < 1:
            return False
        self.tokens -= 1
        return True


class Soak:
    def __init__(self, args, share):
        self.args, self.share, self.stats = args, share, Stats()
        self.port, self.code = args.port, args.code
        self.cookie = None
        self.rng = random.Random(args.seed)
        self.zip_bucket, self.upload_bucket = Bucket(args.zip_rate), Bucket(args.upload_rate)
        self.upload_serial = 0
        self.abandoned_chunked = 0
        self.stop_at = 0.0
        self.origin = f"http://{HOST}:{self.port}"

    # --- request kinds: each returns (status, ok, detail) -------------------------------
    async def listing(self, c):
        target = self.rng.choice(["/", "/small/", "/pictures/", "/zipme/"])
        status, _, body = await c.request("GET", target, self.auth())
        return status, status == 200 and b"<html" in body[:200].lower(), target

    async def small_file(self, c):
        name = self.rng.choice(list(self.share.small))
        status, _, body = await c.request("GET", f"/small/{name}", self.auth())
        return status, status == 200 and body == self.share.small[name], name

    async def byte_range(self, c):
        size = len(self.share.big)
        start = self.rng.randrange(size)
        end = min(size - 1, start + self.rng.randrange(1, 256 * 1024))
        status, headers, body = await c.request("GET", "/big.bin", {**self.auth(), "Range": f"bytes={start}-{end}"})
        ok = status == 206 and body == self.share.big[start:end + 1] and \
            headers.get("content-range") == f"bytes {start}-{end}/{size}"
        return status, ok, f"{start}-{end}"

    async def bad_range(self, c):
        size = len(self.share.big)
        status, _, _ = await c.request("GET", "/big.bin", {**self.auth(), "Range": f"bytes={size + 5}-"})
        return status, status == 416, ""

    async def thumbnail(self, c):
        picture, width = self.rng.choice(self.share.pictures), self.rng.choice([64, 96, 128, 256, 320, 640])
        status, headers, body = await c.request("GET", f"/__thumb?path=pictures/{picture}&w={width}", self.auth())
        ok = (status == 200 and body[:2] == b"\xff\xd8") if picture != "broken.png" else status == 404
        return status, ok, picture

    async def folder_zip(self, c):
        status, headers, length = await c.request("GET", "/__zip?path=zipme", self.auth(), body_sink=discard_body)
        # Two archives are built at a time; a third visitor is told to come back (503).
        return status, status == 503 or (status == 200 and headers.get("content-type") == "application/zip"), ""

    async def whole_upload(self, c):
        body, name = self.upload_body(), self.upload_name("w")
        status, _, reply = await c.request("POST", f"/__upload?name={name}&path=soak", self.upload_headers(), body)
        return await self.check_stored(c, status, reply, body)

    async def chunked_upload(self, c):
        body, name = self.upload_body(), self.upload_name("c")
        pieces = max(1, min(4, len(body) // 8192))
        step = -(-len(body) // pieces)
        upload_id = f"soak-{self.upload_serial:08d}"
        # Each chunked upload comes from a visitor of its own behind the tunnel, as a browser
        # sends its files one at a time: one client with many at once would meet its cap.
        headers = {**self.upload_headers(), "cf-connecting-ip": tunnel_visitor(self.upload_serial)}
        status, reply = 0, b""
        for offset in range(0, len(body), step):
            chunk = body[offset:offset + step]
            target = (f"/__upload-chunk?name={name}&path=soak&uploadId={upload_id}&offset={offset}"
                      f"&total={len(body)}")
            status, _, reply = await c.request("POST", target, headers, chunk)
            if status != 200:
                return status, False, reply[:120]
        return await self.check_stored(c, status, reply, body)

    async def wrong_code(self, c):
        status, _, _ = await c.request("POST", "/__auth", self.form_headers(), b"code=000000")
        return status, status == 401, ""

    async def no_cookie(self, c):
        status, _, _ = await c.request("GET", self.rng.choice(["/", "/big.bin", "/__thumb?path=pictures/p0.png"]))
        return status, status == 401, ""

    async def missing(self, c):
        status, _, _ = await c.request("GET", f"/no-such-{self.rng.randrange(1000)}.txt", self.auth())
        return status, status == 404, ""

    # --- helpers --------------------------------------------------------------------------
    def auth(self):
        return {"Cookie": f"theme=dark; {self.cookie}"}

    def form_headers(self):
        return {"Content-Type": "application/x-www-form-urlencoded"}

    def upload_headers(self):
        return {**self.auth(), "Origin": self.origin, "Content-Type": "application/octet-stream"}

    def upload_body(self):
        size = self.rng.randrange(1, self.args.upload_max)
        start = self.rng.randrange(len(self.share.blob) - size)
        return self.share.blob[start:start + size]

    def upload_name(self, prefix):
        self.upload_serial += 1
        return f"{prefix}{self.upload_serial}.bin"

    async def check_stored(self, c, status, reply, body):
        """A stored upload answers its size, and one in eight is read back and compared."""
        if status != 200:
            return status, False, reply[:120]
        stored = json.loads(reply)
        if stored.get("size") != len(body):
            return status, False, reply[:120]
        if self.rng.random() < 0.125:
            path = stored["path"]  # relative to the shared folder, "/" separated
            back_status, _, back = await c.request("GET", "/" + urllib.parse.quote(path), self.auth())
            if back_status != 200 or back != body:
                return back_status, False, f"read back {path}: {len(back)} of {len(body)} bytes"
        return status, True, ""

    def pick(self):
        kinds = [(self.listing, 12), (self.small_file, 25), (self.byte_range, 18), (self.bad_range, 3),
                 (self.thumbnail, 12), (self.wrong_code, 2), (self.no_cookie, 5), (self.missing, 5),
                 (self.folder_zip, 3), (self.whole_upload, 8), (self.chunked_upload, 7)]
        if self.args.kinds:
            kinds = [(k, w) for k, w in kinds if k.__name__ in self.args.kinds.split(",")]
        while True:
            kind = self.rng.choices([k for k, _ in kinds], [w for _, w in kinds])[0]
            if kind == self.folder_zip and not self.zip_bucket.take():
                continue
            if kind in (self.whole_upload, self.chunked_upload) and not self.upload_bucket.take():
                continue
            return kind

    # --- the tasks ------------------------------------------------------------------------
    async def login(self):
        c = Connection(self.port)
        status, headers, _ = await c.request("POST", "/__auth", self.form_headers(), f"code={self.code}".encode())
        c.close()
        if status != 302 or "set-cookie" not in headers:
            sys.exit(f"soak: login answered {status}")
        self.cookie = headers["set-cookie"].split(";")[0]

    async def worker(self):
        c = Connection(self.port)
        while time.monotonic() < self.stop_at:
            kind = self.pick()
            try:
                status, ok, detail = await asyncio.wait_for(kind(c), self.args.request_timeout)
            except (OSError, asyncio.IncompleteReadError, asyncio.LimitOverrunError, asyncio.TimeoutError,
                    ValueError) as e:
                c.close()
                status, ok, detail = "error", False, f"{type(e).__name__} {e}"
            self.stats.record(kind.__name__, status, ok, detail)
        c.close()

    async def slow_reader(self):
        """Downloads the big file at a few hundred KiB/s through a small receive buffer."""
        while time.monotonic() < self.stop_at:
            c = Connection(self.port, rcvbuf=16384)
            try:
                status, _, length = await c.request("GET", "/big.bin", self.auth(), body_sink=self.slow_sink)
                self.stats.record("slow_reader", status, status == 200 and length == len(self.share.big))
            except asyncio.CancelledError:
                raise
            except _SoakOver:
                self.stats.record("slow_reader", "stopped at end", True)
            except (OSError, asyncio.IncompleteReadError) as e:
                self.stats.record("slow_reader", "error", False, f"{type(e).__name__} {e}")
            c.close()

    async def slow_sink(self, reader, length):
        got = 0
        while got < length:
            if time.monotonic() >= self.stop_at:
                raise _SoakOver()
            got += len(await reader.readexactly(min(16384, length - got)))
            await asyncio.sleep(0.05)
        return got

    async def cut_off_uploader(self):
        """Sends part of an upload body and hangs up; every sixteenth upload is a chunked one left
        open, each by a tunnel visitor of its own, so that in ten minutes they stay well within the
        server's cap on open uploads (1,024), which would otherwise refuse every chunked upload."""
        serial = 0
        while time.monotonic() < self.stop_at:
            serial += 1
            c = Connection(self.port)
            try:
                if serial % 16 == 0:
                    await self.abandon_chunked(c, serial)
                else:
                    chunked = serial % 2 == 0
                    target = (f"/__upload-chunk?name=cut{serial}.bin&path=soak-cut&uploadId=cutoff-{serial:08d}"
                              f"&offset=0&total=1048576") if chunked else f"/__upload?name=cut{serial}.bin&path=soak-cut"
                    await c.send_head("POST", target, self.upload_headers(), 1 << 20)
                    c.writer.write(self.share.blob[: self.rng.randrange(1, 1 << 19)])
                    await c.writer.drain()
                self.stats.record("cut_off_upload", "cut", True)
            except OSError as e:
                self.stats.record("cut_off_upload", "error", False, f"{type(e).__name__} {e}")
            c.close()
            await asyncio.sleep(self.args.cut_interval)

    async def abandon_chunked(self, c, serial):
        body = self.share.blob[:65536]
        target = (f"/__upload-chunk?name=open{serial}.bin&path=soak-cut&uploadId=abandoned-{serial:08d}"
                  f"&offset=0&total={2 * len(body)}")
        headers = {**self.upload_headers(), "cf-connecting-ip": tunnel_visitor(1 << 20 | serial)}
        status, _, _ = await c.request("POST", target, headers, body)
        if status == 200:
            self.abandoned_chunked += 1

    async def sampler(self, samples, started):
        while True:
            await asyncio.sleep(60)
            samples.append(sample_server(self.args.pid, time.monotonic() - started, self.stats.done))

    async def run(self):
        await self.login()
        started = time.monotonic()
        samples = [sample_server(self.args.pid, 0.0, 0)]
        self.stop_at = started + self.args.seconds
        sampler = asyncio.create_task(self.sampler(samples, started))
        tasks = [self.worker() for _ in range(self.args.connections)]
        tasks += [self.slow_reader() for _ in range(self.args.slow_readers)]
        tasks += [self.cut_off_uploader() for _ in range(self.args.cut_off_uploaders)]
        await asyncio.gather(*tasks)
        sampler.cancel()
        await asyncio.sleep(2)  # let the server finish with the hung-up uploads
        samples.append(sample_server(self.args.pid, time.monotonic() - started, self.stats.done))
        return samples


class _SoakOver(Exception):
    pass


async def discard_body(reader, length):
    left = length
    while left:
        left -= len(await reader.readexactly(min(left, 1 << 16)))
    return length


def sample_server(pid, elapsed, answers_so_far):
    with open(f"/proc/{pid}/status") as f:
        rss = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
    return {"at": elapsed, "answers": answers_so_far, "fds": len(os.listdir(f"/proc/{pid}/fd")), "rss_mib": rss / 1024}


def print_report(soak, samples, seconds):
    stats = soak.stats
    print(f"\n{'kind':<16}{'answers':>9}{'unexpected':>12}  statuses")
    for kind in sorted(stats.statuses):
        counts = stats.statuses[kind]
        text = "  ".join(f"{s}:{n}" for s, n in sorted(counts.items(), key=lambda kv: str(kv[0])))
        print(f"{kind:<16}{sum(counts.values()):>9}{stats.unexpected[kind]:>12}  {text}")
    total = sum(sum(c.values()) for c in stats.statuses.values())
    print(f"{'all':<16}{total:>9}{sum(stats.unexpected.values()):>12}  ({total / seconds:.0f} answers/s)")
    print(f"\n{'second':>8}{'answers':>10}{'server fds':>12}{'server RSS MiB':>16}")
    for s in samples:
        print(f"{s['at']:>8.0f}{s['answers']:>10}{s['fds']:>12}{s['rss_mib']:>16.1f}")
    print(f"\nchunked uploads left open on purpose: {soak.abandoned_chunked}")
    for line in stats.samples:
        print("unexpected:", line)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--pid", type=int, required=True, help="the server process, for its fds and RSS")
    p.add_argument("--code", required=True)
    p.add_argument("--share", required=True)
    p.add_argument("--seconds", type=float, default=600)
    p.add_argument("--connections", type=int, default=256)
    p.add_argument("--slow-readers", type=int, default=8)
    p.add_argument("--cut-off-uploaders", type=int, default=4)
    p.add_argument("--cut-interval", type=float, default=0.5)
    p.add_argument("--zip-rate", type=float, default=2, help="ZIP requests started per second at most")
    p.add_argument("--upload-rate", type=float, default=20, help="uploads started per second at most")
    p.add_argument("--upload-max", type=int, default=256 * 1024)
    p.add_argument("--request-timeout", type=float, default=60)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--kinds", help="only these request kinds (comma-separated names as in the report)")
    p.add_argument("--report", help="also write the counts as JSON here")
    args = p.parse_args()

    soak = Soak(args, Share(args.share))
    samples = asyncio.run(soak.run())
    print_report(soak, samples, args.seconds)
    if args.report:
        with open(args.report, "w") as f:
            json.dump({"statuses": {k: {str(s): n for s, n in v.items()} for k, v in soak.stats.statuses.items()},
                       "unexpected": dict(soak.stats.unexpected), "samples": samples,
                       "abandoned_chunked": soak.abandoned_chunked}, f)
    sys.exit(1 if soak.stats.unexpected else 0)


if __name__ == "__main__":
    main()
