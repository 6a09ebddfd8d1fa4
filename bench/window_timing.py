#!/usr/bin/python3
"""How fast the real window comes up, what it holds in memory when idle, how big the embedded page
is, and whether the page stays smooth while uploads pour in. On demand only, never a timed test.

Usage: bench/window_timing.py [--release build/release/vantorel] [--asan build/asan/vantorel]
                              [--runs 10] [--uploads 1000]

Start-up (the Release build, which has no automation hook, so nothing but the screen and the log
is watched; every run with fresh data folders on the same X server and one user cache folder that
an unmeasured first run warms, as a user's is):
  t0           just before the program is spawned
  up           the log holds the start line "start v0.2.4 · ..." (the process is up)
  mapped       the window's area on the screen is the window's own (no longer the root pattern)
  first paint  the page's logo is on the screen (the page, its style sheet and fonts are in)
  interactive  the language menu shows its filled first entry: the page's load has run to its end
               (preferences read, language applied, menu filled, autostart asked)
Every instant is the first screen poll (about one per millisecond) that sees it, from the script's
monotonic clock. "CPU by then" is the user and system time that the program and its WebKit
processes had used at the interactive instant (ticks of 10 ms): the work of a start, which a loaded
machine stretches in wall time but does not change.

The same start of a bare WebKitGTK window (bench/bare_webkit_window.c, compiled by this script:
one inline page in the logo's blue, drawn as the program draws) gives the floor that WebKitGTK's
own processes leave on this machine; its first paint is the first poll that sees the blue.

Memory (Release, idle, 3 s after interactive): RSS and PSS of the program and, separately, of
WebKit's web and network processes among its children (from /proc).

Inside the page (a build with the WebDriver hook, under WebDriver: the asan build, or a Release
one configured with -DVT_WEBDRIVER_HOOK=ON): the navigation timing and paint entries, and 1,000
real uploads through the share's loopback port while a share runs with the fake tunnel helper: the
events' arrival, the longest gap between animation frames and the longest stretch the page's main
thread was busy (a chain of zero-delay timers; WebKit offers no long-task entries), each first over
a quiet page for comparison. `--runs 0` skips the start-up part.
"""
import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_session as ws  # noqa: E402

SCREEN = (1280, 900)
WINDOW = (460, 640)


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--release", default=ws.default_program("release"))
    p.add_argument("--asan", default=ws.default_program("asan"))
    p.add_argument("--fake-helper", default=os.path.join(ws.REPO, "build", "asan", "tests", "fakes", "cloudflared"))
    p.add_argument("--runs", type=int, default=10)
    p.add_argument("--uploads", type=int, default=1000)
    return p.parse_args()


def stats(values):
    values = sorted(values)
    return f"median {values[len(values) // 2]:7.1f} ms, best {values[0]:7.1f}, worst {values[-1]:7.1f}"


# -- assets ------------------------------------------------------------------------------------

def asset_sizes(program):
    """Packed sizes from the generated asset table next to the program, expanded from dist-web."""
    build = os.path.dirname(os.path.dirname(program))
    tables = glob.glob(os.path.join(build, "**", "front_end", "*.cpp"), recursive=True)
    table = next((t for t in tables if "gui" not in t), None)
    dist = os.path.join(build, "dist-web")
    if not table or not os.path.isdir(dist):
        print("  (no asset table or dist-web next to", program, ")")
        return
    packed = {m.group(1): int(m.group(2)) for m in
              re.finditer(r'\{"([^"]+)", "[^"]*", \{kData\d+, (\d+)\}\}', open(table, encoding="utf-8").read())}
    total = [0, 0]
    for name, size in sorted(packed.items()):
        expanded = os.path.getsize(os.path.join(dist, name.lstrip("/")))
        total[0] += expanded
        total[1] += size
        print(f"  {name:34} {expanded:7} B expanded, {size:6} B Brotli (as embedded)")
    print(f"  {'total':34} {total[0]:7} B expanded, {total[1]:6} B Brotli")


# -- start-up, by watching the screen ------------------------------------------------------------

class Watch:
    """Polls the window's area of the screen; the window is centred on the screen."""

    def __init__(self, world):
        self.world = world
        self.x = (SCREEN[0] - WINDOW[0]) // 2
        self.y = (SCREEN[1] - WINDOW[1]) // 2

    def pixels(self, x, y, w, h):
        return self.world.pixels(self.x + x, self.y + y, w, h)

    def mapped(self):
        # Xvfb's root is black until the window's first frame covers it.
        return self.pixels(5, 5, 1, 1)[0] != (0, 0, 0)

    def logo(self):
        # A pixel inside the logo's blue-to-violet square, clear of its glyph.
        r, g, b = self.pixels(22, 26, 1, 1)[0]
        return b > 200 and r < 140 and g < 140

    def menu_filled(self):
        # The menu is right-aligned in the header, at most 108 px wide. Empty it is a narrow box
        # at the right end; filled, its left part shows "🌐 <language>": the globe is sky blue.
        row = self.pixels(WINDOW[0] - 18 - 104, 37, 56, 1)
        return sum(1 for r, g, b in row if b > 200 and r < 130 and 150 < g < 220) >= 3


def start_once(world, program, cache, bare=False):
    """One start, watched until the page is interactive; a bare WebKit window (no log, no menu)
    is watched until its first paint."""
    session = ws.Session(world, program, cache=cache)
    watch = Watch(world)
    marks = {}
    last = "first paint" if bare else "interactive"
    try:
        t0 = ws.now_ms()
        proc = session.spawn()
        log = os.path.join(session.data, "vantorel.log")
        deadline = t0 + 30000
        while last not in marks and ws.now_ms() < deadline:
            t = ws.now_ms() - t0
            if not bare and "up" not in marks and os.path.exists(log) and " start v" in open(log, encoding="utf-8").read():
                marks["up"] = t
            if "mapped" not in marks and watch.mapped():
                marks["mapped"] = t
            if "mapped" in marks and "first paint" not in marks and watch.logo():
                marks["first paint"] = t
            if not bare and "first paint" in marks and watch.menu_filled():
                marks["interactive"] = t
            if last in marks:
                marks["cpu"] = cpu_ms(proc.pid)
            time.sleep(0.0005)
        memory = None
        if last in marks:
            time.sleep(3)
            memory = process_memory(proc.pid)
        return marks, memory
    finally:
        session.close()


def cpu_ms(pid):
    """User and system time of the program and every process under it, in ms: the work the start
    took, whatever else the machine was doing."""
    total = 0
    for p in [pid, *ws.descendants(pid)]:
        try:
            with open(f"/proc/{p}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return total * 1000.0 / os.sysconf("SC_CLK_TCK")


def kib(path, field):
    try:
        with open(path) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def process_memory(pid):
    rows = []
    for p in [pid, *ws.descendants(pid)]:
        try:
            name = open(f"/proc/{p}/comm").read().strip()
        except OSError:
            continue
        rows.append((name, kib(f"/proc/{p}/status", "VmRSS"), kib(f"/proc/{p}/smaps_rollup", "Pss")))
    return rows


def start_up(world, program, runs, bare=False):
    cache = tempfile.mkdtemp(prefix="vt-window-cache-")
    try:
        measure_starts(world, program, runs, cache, bare)
    finally:
        shutil.rmtree(cache, ignore_errors=True)


def build_bare_window(folder):
    """Compiles bare_webkit_window.c next to this script into `folder`; answers its path."""
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bare_webkit_window.c")
    binary = os.path.join(folder, "bare_webkit_window")
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "webkit2gtk-4.1", "gtk+-3.0"],
                           capture_output=True, text=True, check=True).stdout.split()
    subprocess.run(["cc", "-O2", source, "-o", binary, *flags], check=True)
    return binary


def measure_starts(world, program, runs, cache, bare=False):
    start_once(world, program, cache, bare)  # warms the page cache and the user's caches (fonts, GStreamer)
    keys = ("mapped", "first paint", "cpu") if bare else ("up", "mapped", "first paint", "interactive", "cpu")
    samples = {k: [] for k in keys}
    gaps = []
    memory = None
    for _ in range(runs):
        marks, memory = start_once(world, program, cache, bare)
        for key, value in marks.items():
            samples[key].append(value)
        if "interactive" in marks and "up" in marks:
            gaps.append(marks["interactive"] - marks["up"])
    for key, values in samples.items():
        label = "CPU by then" if key == "cpu" else key
        print(f"  {label:13} {stats(values) if values else 'never seen'}  ({len(values)}/{runs} runs)")
    if gaps:
        print(f"  {'up→interactive':13} {stats(gaps)}")
    print("  idle memory of the last run (RSS / PSS):")
    for name, rss, pss in memory or []:
        print(f"    {name:20} {rss / 1024:7.1f} MiB / {pss / 1024:7.1f} MiB")


# -- inside the page, under WebDriver ------------------------------------------------------------

NAV = """
const nav = performance.getEntriesByType('navigation')[0] || {};
const paint = Object.fromEntries(performance.getEntriesByType('paint').map((e) => [e.name, e.startTime]));
const resources = performance.getEntriesByType('resource').map((r) => [r.name.split('/').pop(), r.responseEnd]);
return { responseEnd: nav.responseEnd, domInteractive: nav.domInteractive,
         domContentLoaded: nav.domContentLoadedEventEnd, load: nav.loadEventEnd, paint, resources,
         longtask: (PerformanceObserver.supportedEntryTypes || []).includes('longtask') };
"""

WATCH_FRAMES = """
window.__frames = { last: performance.now(), worst: 0, count: 0, over50: 0, long: [] };
const f = window.__frames;
const tick = (now) => { const gap = now - f.last; f.worst = Math.max(f.worst, gap); f.over50 += gap > 50 ? 1 : 0;
                        f.last = now; f.count += 1; if (!f.stop) requestAnimationFrame(tick); };
requestAnimationFrame((now) => { f.last = now; requestAnimationFrame(tick); });
if ((PerformanceObserver.supportedEntryTypes || []).includes('longtask'))
  new PerformanceObserver((list) => f.long.push(...list.getEntries().map((e) => e.duration)))
    .observe({ type: 'longtask' });
"""

# WebKit has no long-task entries, so a chain of zero-delay timers stands in: each link runs as
# soon as the main thread is free (HTML clamps nested timers to 4 ms), so a link that comes late
# by more than 50 ms shows a task, or a rendering step, that held the page's main thread that long.
# Cheap: one timer callback every 4 ms.
WATCH_TASKS = """
window.__tasks = { last: performance.now(), worst: 0, links: 0, over50: [] };
const w = window.__tasks;
const link = () => { const now = performance.now(); const busy = now - w.last - 4;
                     w.worst = Math.max(w.worst, busy); if (busy > 50) w.over50.push(Math.round(busy));
                     w.last = now; w.links += 1; if (!w.stop) setTimeout(link, 0); };
setTimeout(link, 0);
"""

TAKE_TASKS = """
const w = window.__tasks; const seen = { worst: w.worst, links: w.links, over50: w.over50.slice() };
Object.assign(w, { worst: 0, links: 0, over50: [] }); if (arguments[0]) w.stop = true; return seen;
"""


def upload_all(port, count):
    """Real uploads through the share's loopback port, four at a time."""
    def worker(first):
        for i in range(first, count, 4):
            name = urllib.parse.quote(f"photo-{i:04}.jpg")
            request = urllib.request.Request(f"http://127.0.0.1:{port}/__upload?name={name}", data=b"x" * 64,
                                             method="POST")
            urllib.request.urlopen(request, timeout=30).read()
    threads = [threading.Thread(target=worker, args=(k,)) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def inside_page(world, program, fake_helper, count):
    session = ws.Session(world, program, fake_helper)
    try:
        folder = os.path.join(session.env["HOME"], "share")
        os.makedirs(folder)
        driver = session.open_page()
        nav = driver.execute_script(NAV)
        print(f"  response end {nav['responseEnd']:.1f} ms, DOM interactive {nav['domInteractive']:.1f} ms, "
              f"DOMContentLoaded end {nav['domContentLoaded']:.1f} ms, load end {nav['load']:.1f} ms "
              "(from navigation start)")
        print(f"  paint entries: {nav['paint'] or 'none (WebKit gives none here)'}; resources: {nav['resources']}")
        if not count:
            return
        drop = {"paths": [folder], "position": {"x": 10, "y": 10}}
        ws.harness.invoke(driver, "event:emit", {"event": "window://drag-drop", "payload": drop})
        ws.harness.wait_for("the folder", lambda: not driver.execute_script("return document.getElementById('start').disabled"))
        driver.find_element("id", "uploads").click()
        driver.find_element("id", "start").click()
        ws.harness.wait_for("the share", lambda: driver.execute_script("return !document.getElementById('result').hidden"), 60)
        port = next(int(m.group(1)) for line in reversed(session.log_lines())
                    for m in [re.search(r"\[tunnel\] up port=(\d+)", line)] if m)
        driver.execute_script(WATCH_FRAMES)
        driver.execute_script(WATCH_TASKS)
        ws.settle(driver, 300)
        # The same watch over a quiet page first: what the machine alone does to the frames.
        time.sleep(5)
        quiet = driver.execute_script("const f = window.__frames; const q = {...f};"
                                      "Object.assign(f, { worst: 0, count: 0, over50: 0, long: [] }); return q")
        quiet_tasks = driver.execute_script(TAKE_TASKS, False)
        print(f"  quiet page, 5 s: {quiet['count']} frames, longest gap {quiet['worst']:.1f} ms, "
              f"gaps over 50 ms: {quiet['over50']}")
        print(f"  quiet page, 5 s: main thread busy at most {quiet_tasks['worst']:.1f} ms at a stretch "
              f"({quiet_tasks['links']} timer links; stretches over 50 ms: {quiet_tasks['over50'] or 'none'})")
        begun = ws.now_ms()
        upload_all(port, count)
        sent = ws.now_ms() - begun
        last = f"photo-{count - 1:04}.jpg"
        ws.harness.wait_for("the last upload's line", lambda: driver.execute_script(
            "return document.getElementById('upload-count').textContent.includes(arguments[0])", last) or
            driver.execute_script("return document.getElementById('upload-count').textContent.includes(arguments[0])",
                                  f"{count}"), 120)
        arrived = ws.now_ms() - begun
        ws.settle(driver, 200)
        frames = driver.execute_script("window.__frames.stop = true; return window.__frames")
        tasks = driver.execute_script(TAKE_TASKS, True)
        print(f"  {count} uploads sent in {sent:.0f} ms; the page showed the last one {arrived:.0f} ms after the first")
        print(f"  frames while they arrived: {frames['count']}, longest gap between frames {frames['worst']:.1f} ms, "
              f"gaps over 50 ms: {frames['over50']}")
        print(f"  main thread while they arrived: busy at most {tasks['worst']:.1f} ms at a stretch "
              f"({tasks['links']} timer links; stretches over 50 ms: {tasks['over50'] or 'none'})")
        print("  long tasks > 50 ms: " + (f"{len(frames['long'])}" if nav["longtask"] else
                                          "entry type not offered by this WebKit (the timer chain above stands in)"))
        print("  upload line:", driver.execute_script("return document.getElementById('upload-count').textContent"))
    finally:
        session.close()


def main():
    args = parse_args()
    ws.enter_private_world()
    world = ws.World()
    try:
        print(f"load: {open('/proc/loadavg').read().split()[:3]}, {os.cpu_count()} CPUs")
        print(f"embedded page ({args.release}):")
        asset_sizes(args.release)
        if args.runs:
            print(f"start-up of {args.release}, {args.runs} runs after one warm-up:")
            start_up(world, args.release, args.runs)
            with tempfile.TemporaryDirectory(prefix="vt-bare-") as folder:
                print(f"start-up of a bare WebKitGTK window (bench/bare_webkit_window.c), {args.runs} runs:")
                start_up(world, build_bare_window(folder), args.runs, bare=True)
        print(f"inside the page ({args.asan}, under WebDriver):")
        inside_page(world, args.asan, args.fake_helper, args.uploads)
        print(f"load: {open('/proc/loadavg').read().split()[:3]}")
    finally:
        world.close()


if __name__ == "__main__":
    main()
