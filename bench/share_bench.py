#!/usr/bin/env python3
"""Share engine benchmark through vantorel-share-driver with the fake tunnel helper on PATH.

usage: share_bench.py DRIVER FAKE_CLOUDFLARED [ROUNDS] [IDLE_SECONDS]

Prints, over ROUNDS start/stop rounds (default 10):
  - start_share: time from the command to its answer, minus the helper's own time from its start
    to its registration line (measured by running the helper alone the same number of times);
  - stop_share with no link service: time from the command to its answer;
and, with one share running for IDLE_SECONDS (default 20) with its watchers:
  - the driver's CPU time over that span as a share of one core;
  - its resident memory.
Use a release build; nothing leaves loopback.
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time


def helper_own_time(helper, env):
    """Seconds from the helper's start to its registration line on standard error."""
    begun = time.perf_counter()
    proc = subprocess.Popen([helper, "tunnel", "--url", "http://127.0.0.1:9", "--no-autoupdate"], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    for line in proc.stderr:
        if "Registered tunnel connection" in line:
            break
    took = time.perf_counter() - begun
    proc.kill()
    proc.wait()
    return took


class Driver:
    def __init__(self, program, env):
        self.proc = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, text=True)
        self.next_id = 1

    def call(self, cmd, args=None):
        ident = self.next_id
        self.next_id += 1
        begun = time.perf_counter()
        self.proc.stdin.write(json.dumps({"id": ident, "cmd": cmd, "args": args or {}}) + "\n")
        self.proc.stdin.flush()
        for line in self.proc.stdout:
            message = json.loads(line)
            if message.get("id") == ident:
                return time.perf_counter() - begun, message
        raise RuntimeError("the driver ended")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def ms(values):
    return f"median {statistics.median(values) * 1000:.1f} ms, min {min(values) * 1000:.1f}, max {max(values) * 1000:.1f}"


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    driver_program, helper = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    idle = float(sys.argv[4]) if len(sys.argv) > 4 else 20.0
    work = tempfile.mkdtemp(prefix="vt-share-bench-")
    share = os.path.join(work, "share")
    os.makedirs(share)
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, "data"), XDG_CONFIG_HOME=os.path.join(work, "config"),
               PATH=os.path.dirname(helper) + os.pathsep + os.environ.get("PATH", ""),
               FAKE_CLOUDFLARED_SCENARIO="normal", FAKE_CLOUDFLARED_PERIOD_MS="1000",
               DBUS_SYSTEM_BUS_ADDRESS="unix:path=" + os.path.join(work, "no-bus"))
    env.pop("VANTOREL_LINK_ENDPOINT", None)
    own = [helper_own_time(helper, env) for _ in range(rounds)]
    driver = Driver(driver_program, env)
    starts, stops = [], []
    for _ in range(rounds):
        took, answer = driver.call("start_share", {"path": share, "options": {}})
        if "ok" not in answer:
            raise RuntimeError(f"start failed: {answer}")
        starts.append(took)
        took, _ = driver.call("stop_share")
        stops.append(took)
    helper_median = statistics.median(own)
    print(f"helper alone to its registration line: {ms(own)}")
    print(f"start_share answer: {ms(starts)}")
    print(f"start_share minus the helper's own time (medians): {(statistics.median(starts) - helper_median) * 1000:.1f} ms")
    print(f"stop_share, no link service: {ms(stops)}")

    driver.call("start_share", {"path": share, "options": {"allowUploads": True}})
    time.sleep(1.0)
    cpu_before, wall_before = cpu_seconds(driver.proc.pid), time.perf_counter()
    time.sleep(idle)
    cpu = cpu_seconds(driver.proc.pid) - cpu_before
    wall = time.perf_counter() - wall_before
    print(f"idle share: {cpu * 1000:.0f} ms CPU over {wall:.1f} s = {cpu / wall * 100:.3f} % of one core")
    print(f"idle share: resident memory {rss_kib(driver.proc.pid) / 1024:.1f} MiB")
    driver.proc.stdin.close()
    driver.proc.wait(timeout=30)
    subprocess.run(["rm", "-rf", work])
    return 0


if __name__ == "__main__":
    sys.exit(main())
