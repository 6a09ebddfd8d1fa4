"""The real `vantorel` on a private desktop, for the window's screenshots and timings (not a test).

A script re-executes itself inside a private session bus (and, when asked, a private network
namespace with one made-up LAN address, so a share's LAN link is real and nothing leaves the
machine). One `World` per script holds Xvfb (through tests/gui/harness.py) and a GDK connection
to it that photographs the screen. Each `Session` is one program run with folders of its own (data,
config, cache, home and runtime, so the single-instance guard of one run never meets another) and a
tunnel helper of its own: the tests' fake `cloudflared` behind a small wrapper that reads its
scenario from a file, so one running program can be taken through a failed start, a slow start and
a good one.
"""
import glob
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(REPO, "tests", "gui"))
import harness  # noqa: E402  (Xvfb, wait_for, free_port, invoke)

TITLE = "Vantorel 0.2.4"
LAN_ADDRESS = "192.168.1.23"
STAGE = "VT_WINDOW_STAGE"


def enter_private_world(lan=False):
    """Re-runs the calling script in a network namespace of its own (lan=True) and a private
    session bus; returns once it runs inside them."""
    stage = os.environ.get(STAGE, "")
    if stage == "" and lan:
        os.execvpe("unshare", ["unshare", "--net", sys.executable, *sys.argv], dict(os.environ, **{STAGE: "net"}))
    if stage == "net":
        # A veth pair gives the namespace an interface that is up and running, as a LAN card is.
        for argv in (["ip", "link", "set", "lo", "up"],
                     ["ip", "link", "add", "vt-lan0", "type", "veth", "peer", "name", "vt-lan1"],
                     ["ip", "addr", "add", f"{LAN_ADDRESS}/24", "dev", "vt-lan0"],
                     ["ip", "link", "set", "vt-lan0", "up"], ["ip", "link", "set", "vt-lan1", "up"]):
            subprocess.run(argv, check=True)
    if stage != "bus":
        os.execvpe("dbus-run-session", ["dbus-run-session", "--", sys.executable, *sys.argv],
                   dict(os.environ, **{STAGE: "bus"}))


def default_program(preset):
    return os.path.join(REPO, "build", preset, "src", "vantorel")


def descendants(pid):
    out = []
    for task in glob.glob(f"/proc/{pid}/task/*/children"):
        try:
            with open(task) as f:
                kids = [int(c) for c in f.read().split()]
        except OSError:
            continue
        for child in kids:
            out.append(child)
            out.extend(descendants(child))
    return out


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def now_ms():
    return time.monotonic() * 1000.0


class World:
    """Xvfb for the whole script and GDK's connection to it (GDK ends the process when a display it
    holds goes away, so the script keeps one display from start to end)."""

    def __init__(self):
        self.desk = harness.Desktop()
        os.environ["DISPLAY"] = self.desk.env["DISPLAY"]
        import gi
        gi.require_version("Gdk", "3.0")
        gi.require_version("GdkPixbuf", "2.0")
        from gi.repository import Gdk
        self.Gdk = Gdk
        self.display = Gdk.Display.get_default()
        self.root = self.display.get_default_screen().get_root_window()

    def grab(self, x, y, width, height):
        self.display.sync()
        return self.Gdk.pixbuf_get_from_window(self.root, x, y, width, height)

    def pixels(self, x, y, width, height):
        pb = self.grab(x, y, width, height)
        data, stride, n = pb.get_pixels(), pb.get_rowstride(), pb.get_n_channels()
        return [tuple(data[r * stride + c * n: r * stride + c * n + 3]) for r in range(height) for c in range(width)]

    def drawn(self):
        """The box around everything on the screen that is not the black root: the window and
        whatever menu it opened."""
        width, height = self.root.get_width(), self.root.get_height()
        pb = self.grab(0, 0, width, height)
        data, stride, n = pb.get_pixels(), pb.get_rowstride(), pb.get_n_channels()
        rows = [r for r in (data[i * stride: i * stride + width * n] for i in range(height))]
        used = [i for i, row in enumerate(rows) if row.strip(b"\0")]
        left = min((len(rows[i]) - len(rows[i].lstrip(b"\0"))) // n for i in used)
        right = max((len(rows[i].rstrip(b"\0")) + n - 1) // n for i in used)
        return left, used[0], right - left, used[-1] + 1 - used[0]

    @staticmethod
    def save(pixbuf, path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        pixbuf.savev(path, "png", [], [])
        return path

    def close(self):
        # GDK's display stays open: closing it made the script exit with 1, and the process ends
        # right after anyway.
        self.desk.close()


class Helper:
    """The fake tunnel helper under the name `cloudflared`, first on the program's PATH."""

    def __init__(self, folder, fake):
        self.scenario_file = os.path.join(folder, "scenario")
        self.bin_dir = os.path.join(folder, "bin")
        os.makedirs(self.bin_dir)
        wrapper = os.path.join(self.bin_dir, "cloudflared")
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\nread -r scenario < '%s'\nFAKE_CLOUDFLARED_SCENARIO=\"$scenario\" exec '%s' \"$@\"\n"
                    % (self.scenario_file, fake))
        os.chmod(wrapper, 0o755)
        self.use("normal")

    def use(self, scenario):
        with open(self.scenario_file, "w") as f:
            f.write(scenario + "\n")


class Session:
    """One program run on the world's display with folders of its own; `open_page` starts it under
    WebDriver, `spawn` starts it directly. `close` ends it and everything it started."""

    def __init__(self, world, program, fake_helper=None, dark=False, prefs=None, cache=None):
        self.world, self.program = world, program
        self.dir = tempfile.mkdtemp(prefix="vt-window-")
        env = self.env = dict(world.desk.env)
        for name, sub in (("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"), ("XDG_CACHE_HOME", "cache"),
                          ("XDG_RUNTIME_DIR", "runtime"), ("HOME", "home")):
            env[name] = os.path.join(self.dir, sub)
            os.makedirs(env[name], mode=0o700)
        if cache:
            # A user's caches (fontconfig's, GStreamer's registry, WebKit's) outlive a run.
            env["XDG_CACHE_HOME"] = cache
        # WebKitGTK answers prefers-color-scheme from the GTK theme: a ":dark" variant means dark.
        env["GTK_THEME"] = "Adwaita:dark" if dark else "Adwaita"
        # Leak reports of GTK's own allocations would only slow the exit of an ASan build.
        env["ASAN_OPTIONS"] = "detect_leaks=0"
        self.helper = None
        if fake_helper:
            self.helper = Helper(self.dir, fake_helper)
            env["PATH"] = self.helper.bin_dir + os.pathsep + env.get("PATH", "")
        self.data = os.path.join(env["XDG_DATA_HOME"], "app.vantorel")
        if prefs is not None:
            os.makedirs(self.data, mode=0o700)
            with open(os.path.join(self.data, "prefs.json"), "w") as f:
                json.dump(prefs, f)
        self.driver = None
        self.proc = None

    def spawn(self, extra=()):
        self.proc = subprocess.Popen([self.program, *extra], env=self.env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        return self.proc

    def open_page(self):
        """Starts the program under WebKitWebDriver; answers the driver once the page has loaded."""
        from selenium import webdriver
        options = webdriver.WebKitGTKOptions()
        options._caps.pop("browserName", None)  # WebKitWebDriver names the program by its binary
        options.binary_location = self.program
        options.add_argument("--automation")
        saved = dict(os.environ)
        os.environ.clear()
        os.environ.update(self.env)  # this Selenium starts WebKitWebDriver with our environment
        try:
            self.driver = webdriver.WebKitGTK(executable_path=shutil.which("WebKitWebDriver"),
                                              port=harness.free_port(), options=options,
                                              service_log_path=os.path.join(self.dir, "webdriver.log"))
        finally:
            os.environ.clear()
            os.environ.update(saved)
        self.driver.set_script_timeout(60)
        # The load ends by filling the language menu, after the language was applied.
        harness.wait_for("the page's load", lambda: self.driver.execute_script(
            "return document.documentElement.lang !== '' && document.getElementById('lang').options.length > 1"))
        return self.driver

    def window(self):
        def find():
            out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}$"], env=self.env,
                                 capture_output=True, text=True).stdout.split()
            return [int(w) for w in out]
        return harness.wait_for("the window", find)[0]

    def geometry(self, window):
        out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(window)], env=self.env,
                             capture_output=True, text=True).stdout
        shape = dict(line.split("=", 1) for line in out.split())
        return tuple(int(shape[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))

    def xdotool(self, *args):
        subprocess.run(["xdotool", *map(str, args)], env=self.env, capture_output=True, check=True)

    def log_lines(self):
        try:
            with open(os.path.join(self.data, "vantorel.log"), encoding="utf-8") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def close(self):
        root = self.proc.pid if self.proc else self.driver.service.process.pid if self.driver else None
        left = descendants(root) if root else []
        if self.driver:
            try:
                self.driver.quit()
            except Exception:
                pass
        for pid in [*([self.proc.pid] if self.proc else []), *left]:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        if self.proc:
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
        harness.wait_for("the run's processes to end", lambda: not any(map(alive, left)), 30)
        shutil.rmtree(self.dir, ignore_errors=True)


def settle(driver, extra_ms=120):
    """Waits for two frames of the page and a little more, so what the page shows reached the screen."""
    from selenium.common.exceptions import WebDriverException
    for attempt in range(3):
        try:
            driver.execute_async_script(
                "const [ms, done] = arguments;"
                "requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => done(true), ms)));",
                extra_ms)
            return
        except WebDriverException:
            # WebKitWebDriver now and then fails to read an async script's answer under load.
            if attempt == 2:
                raise
            time.sleep(0.2)
