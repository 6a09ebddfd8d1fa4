#!/usr/bin/env python3
"""Holds a flood of connections against one running vantorel-serve-folder (bench/flood_memory.sh).

Worker processes (each with its own descriptor limit) open their share of --connections to
127.0.0.1, each either silent or with --header-bytes of a request header that never ends, and
hold them. While they are held, a new visitor asks for /a.txt a few times on fresh connections
and the time to its reply is measured; the server's resident memory and descriptor count are
sampled. Then the flood is let go. Prints one line of figures; exits 1 when a visitor was not
answered within --visitor-limit seconds.
"""
import argparse
import multiprocessing
import os
import resource
import socket
import sys
import time

HOST = "127.0.0.1"


def hold(port, count, header_bytes, ready, release):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    header = b"GET /a.txt HTTP/1.1\r\nhost: 127.0.0.1\r\nx-padding: " + b"p" * header_bytes if header_bytes else b""
    held, failed = [], 0
    for _ in range(count):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.settimeout(2)
        try:
            s.connect((HOST, port))
            if header:
                s.sendall(header)
            held.append(s)
        except OSError:
            failed += 1
            s.close()
    ready.put((len(held), failed))
    release.wait()
    for s in held:
        s.close()


def visitor(port, limit):
    """Seconds until a new visitor's reply arrived, or None."""
    started = time.monotonic()
    try:
        with socket.create_connection((HOST, port), timeout=limit) as s:
            s.sendall(b"GET /a.txt HTTP/1.1\r\nhost: 127.0.0.1\r\nconnection: close\r\n\r\n")
            reply = b""
            while b"\r\n\r\n" not in reply:
                more = s.recv(4096)
                if not more:
                    break
                reply += more
        return time.monotonic() - started if reply.startswith(b"HTTP/1.1 200") else None
    except OSError:
        return None


def status_kib(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--pid", type=int, required=True)
    p.add_argument("--connections", type=int, default=20000)
    p.add_argument("--header-bytes", type=int, default=0)
    p.add_argument("--processes", type=int, default=4)
    p.add_argument("--visitors", type=int, default=5)
    p.add_argument("--visitor-limit", type=float, default=2.0)
    args = p.parse_args()

    ready, release = multiprocessing.Queue(), multiprocessing.Event()
    share = -(-args.connections // args.processes)
    workers = [multiprocessing.Process(target=hold, args=(args.port, share, args.header_bytes, ready, release))
               for _ in range(args.processes)]
    started = time.monotonic()
    for w in workers:
        w.start()
    opened = failed = 0
    for _ in workers:
        o, f = ready.get()
        opened, failed = opened + o, failed + f
    flood_seconds = time.monotonic() - started
    time.sleep(1)
    rss_during = status_kib(args.pid, "VmRSS")
    fds = len(os.listdir(f"/proc/{args.pid}/fd"))
    waits = []
    for _ in range(args.visitors):
        waits.append(visitor(args.port, 10.0))
        time.sleep(0.2)
    release.set()
    for w in workers:
        w.join()
    answered = [w for w in waits if w is not None]
    slowest = max(answered) if answered else float("nan")
    ok = len(answered) == len(waits) and slowest <= args.visitor_limit
    print(f"opened {opened} (failed {failed}) in {flood_seconds:.1f}s; server fds {fds}; "
          f"RSS during {rss_during / 1024:.1f} MiB (peak {status_kib(args.pid, 'VmHWM') / 1024:.1f}); "
          f"visitors answered {len(answered)}/{len(waits)}, slowest {slowest:.3f}s"
          f"{'' if ok else '  <-- a visitor was kept out'}")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
