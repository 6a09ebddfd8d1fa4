#!/usr/bin/env python3
"""Chunks that wait for their upload's chunk in flight: what they cost the server while they wait.

Starts vantorel-serve-folder --uploads, times another visitor's chunks alone, then holds one
upload busy (its chunk half sent) while WAITING retries of that chunk wait for it, and measures the
server's CPU over a few seconds (goal: < 0.1 core) and the other visitor's chunks meanwhile (goal:
within 2x their time alone). Then the busy chunk ends and the time until every waiting chunk has
its answer is printed. Loopback only; bounded in time; the server is ended on exit.

Usage: bench/upload_wait_bench.py [BUILD_DIR] [WAITING]   (default build/dev, an optimised build; 3000)
"""
import collections
import os
import resource
import socket
import statistics
import subprocess
import sys
import tempfile
import time

repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(repo, "build/dev")
waiting = int(sys.argv[2]) if len(sys.argv) > 2 else 3000
driver = os.path.join(build, "src/devtools/vantorel-serve-folder")
if not os.access(driver, os.X_OK):
    sys.exit(f"no driver at {driver}")
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, waiting + 256)), hard))


def head(target, length, keep_alive=False):
    connection = "keep-alive" if keep_alive else "close"
    return (f"POST {target} HTTP/1.1\r\nhost: 127.0.0.1\r\nconnection: {connection}\r\n"
            f"content-length: {length}\r\n\r\n").encode()


def read_reply(sock):
    """One reply with a content-length body (the server's JSON replies)."""
    data = b""
    while b"\r\n\r\n" not in data:
        more = sock.recv(4096)
        if not more:
            return data
        data += more
    header, _, body = data.partition(b"\r\n\r\n")
    length = next(int(line.split(b":")[1]) for line in header.split(b"\r\n") if line.lower().startswith(b"content-length"))
    while len(body) < length:
        body += sock.recv(4096)
    return header.split(b"\r\n")[0] + b" " + body


def chunk_target(upload_id, offset, total):
    return f"/__upload-chunk?name={upload_id}.bin&uploadId={upload_id}&offset={offset}&total={total}"


def time_chunks(port, upload_id, count):
    """`count` one-byte chunks of an upload of its own on one kept-alive connection; times in ms."""
    sock = socket.create_connection(("127.0.0.1", port))
    times = []
    for offset in range(count):
        t0 = time.perf_counter()
        sock.sendall(head(chunk_target(upload_id, offset, count + 1), 1, keep_alive=True) + b"x")
        reply = read_reply(sock)
        times.append(1000 * (time.perf_counter() - t0))
        if b" 200 " not in reply.split(b"{")[0] + b" ":
            sys.exit(f"unexpected {reply!r}")
    sock.close()
    return times


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


with tempfile.TemporaryDirectory(prefix="vt-upload-wait.") as work:
    share = os.path.join(work, "share")
    os.mkdir(share)
    server = subprocess.Popen([driver, share, "--uploads"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        port = int(server.stdout.readline())
        alone = time_chunks(port, "bench-alone", 200)

        busy = socket.create_connection(("127.0.0.1", port))
        busy.sendall(head(chunk_target("bench-busy", 0, 100), 10) + b"0" * 10)
        read_reply(busy)
        busy.close()
        writer = socket.create_connection(("127.0.0.1", port))
        writer.sendall(head(chunk_target("bench-busy", 10, 100), 20) + b"a" * 5)
        time.sleep(0.5)
        retries = []
        for _ in range(waiting):
            s = socket.create_connection(("127.0.0.1", port))
            s.sendall(head(chunk_target("bench-busy", 10, 100), 20) + b"r" * 20)
            retries.append(s)
        time.sleep(2)  # every retry has reached the table and waits

        c0, t0 = cpu_seconds(server.pid), time.perf_counter()
        time.sleep(5)
        cores = (cpu_seconds(server.pid) - c0) / (time.perf_counter() - t0)
        beside = time_chunks(port, "bench-beside", 200)

        t0 = time.perf_counter()
        writer.sendall(b"f" * 15)
        read_reply(writer)
        replies = collections.Counter(read_reply(s) for s in retries)
        woken = time.perf_counter() - t0
        answered = sum(n for reply, n in replies.items() if b"offset_mismatch" in reply)
        for reply, n in replies.most_common():
            if b"offset_mismatch" not in reply:
                print(f"other replies: {n} x {reply[:120]!r}")
        for s in retries:
            s.close()

        print(f"another visitor's chunk alone: median {statistics.median(alone):.2f} ms, "
              f"p99 {sorted(alone)[197]:.2f} ms")
        print(f"with {waiting} chunks waiting: server CPU {cores:.3f} cores (goal < 0.1); another visitor's chunk "
              f"median {statistics.median(beside):.2f} ms, p99 {sorted(beside)[197]:.2f} ms (goal within 2x)")
        print(f"busy chunk ended: {answered} of {waiting} waiting chunks answered 409 in {woken:.2f} s")
    finally:
        server.stdin.close()
        try:
            server.wait(timeout=30)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
