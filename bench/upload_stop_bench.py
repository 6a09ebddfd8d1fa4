#!/usr/bin/env python3
"""Open chunked uploads against vantorel-serve-folder --uploads, then stop it and time the stop.

Opens as many uploads as the server admits (each from its own forwarded tunnel address, 16 to an
address, until the server answers 429 too_many_uploads), times each chunk while the table fills,
then closes the driver's standard input and times its exit, which removes every open upload's
files. Prints the counts, the chunk times at the start and the end, the stop time (goal: within
the 3 s stop wait) and how many files were left behind (goal: 0). Loopback only.

Usage: bench/upload_stop_bench.py [BUILD_DIR]   (default build/dev, an optimised build)
"""
import http.client
import os
import subprocess
import sys
import tempfile
import time

repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(repo, "build/dev")
driver = os.path.join(build, "src/devtools/vantorel-serve-folder")
if not os.access(driver, os.X_OK):
    sys.exit(f"no driver at {driver}")

with tempfile.TemporaryDirectory(prefix="vt-upload-stop.") as work:
    share = os.path.join(work, "share")
    os.mkdir(share)
    server = subprocess.Popen([driver, share, "--uploads"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        port = int(server.stdout.readline())
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        opened, refused, times = 0, 0, []
        while refused == 0 and opened < 100000:
            client = f"10.{opened // 16 // 65536 % 256}.{opened // 16 // 256 % 256}.{opened // 16 % 256}"
            target = f"/__upload-chunk?name=f{opened}.bin&uploadId=stop-bench-{opened}&offset=0&total=10"
            t0 = time.perf_counter()
            conn.request("POST", target, body=b"abc", headers={"cf-connecting-ip": client})
            reply = conn.getresponse()
            body = reply.read()
            times.append(time.perf_counter() - t0)
            if reply.status == 200:
                opened += 1
            elif reply.status == 429:
                refused += 1
            else:
                sys.exit(f"unexpected {reply.status} {body!r}")
        conn.close()
        files = sum(len(f) for _, _, f in os.walk(os.path.join(share, "_uploads")))
        t0 = time.perf_counter()
        server.stdin.close()
        server.wait(timeout=60)
        stop = time.perf_counter() - t0
        left = sum(len(f) for _, _, f in os.walk(os.path.join(share, "_uploads")))
        first, last = times[:100], times[-100:]
        print(f"open uploads: {opened} ({files} files), then 429 too_many_uploads")
        print(f"chunk: first 100 {1000 * sum(first) / len(first):.2f} ms, last 100 {1000 * sum(last) / len(last):.2f} ms")
        print(f"stop: {stop:.2f} s (goal <= 3 s), files left: {left} (goal 0)")
    finally:
        if server.poll() is None:
            server.kill()
            server.wait()
