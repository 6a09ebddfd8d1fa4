"""A private desktop for one GUI test script: Xvfb on its own display, a session bus of its own
(the script re-runs itself under dbus-run-session), optionally trayer as the XEmbed tray host, and
the demo program, either driven by WebKitWebDriver through Selenium or run directly.

Usage from a test script:  demo, drag_source = harness.start(); then harness.Desktop() / .page().
Every child runs with the LSan suppressions of ../desktop/lsan.supp (GTK's and WebKit's own leaks
only)."""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import warnings

# This Selenium warns about its own defaults on every session.
warnings.filterwarnings("ignore", category=DeprecationWarning)

DEMO, DRAG_SOURCE = None, None
TITLE = "Vantorel demo"


def start():
    """Re-runs the calling script inside a private session bus once; answers the program paths."""
    global DEMO, DRAG_SOURCE
    if not os.environ.get("VT_GUI_PRIVATE_BUS"):
        for tool in ("Xvfb", "dbus-run-session", "WebKitWebDriver", "xdotool"):
            if not shutil.which(tool):
                print(f"skipped: {tool} is not installed")
                sys.exit(77)
        env = dict(os.environ, VT_GUI_PRIVATE_BUS="1")
        os.execvpe("dbus-run-session", ["dbus-run-session", "--", sys.executable, *sys.argv], env)
    DEMO, DRAG_SOURCE = sys.argv[1], sys.argv[2]
    del sys.argv[1:3]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, predicate, timeout=20.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}")


class Desktop:
    """Xvfb plus private runtime and data folders, all removed at the end."""

    def __init__(self, tray=False):
        self.dir = tempfile.mkdtemp(prefix="vt-gui-")
        self.procs = []
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x900x24",
                                      "-nolisten", "tcp"], pass_fds=(write_fd,), stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        runtime = os.path.join(self.dir, "runtime")
        os.mkdir(runtime, 0o700)
        supp = os.environ.get("VT_GUI_LSAN_SUPP", os.path.join(os.path.dirname(__file__), "..", "desktop", "lsan.supp"))
        self.env = dict(os.environ, DISPLAY=f":{number}", XDG_RUNTIME_DIR=runtime, GDK_BACKEND="x11",
                        XDG_DATA_HOME=os.path.join(self.dir, "data"), NO_AT_BRIDGE="1",
                        LSAN_OPTIONS=f"suppressions={supp}:print_suppressions=0",
                        ASAN_OPTIONS="detect_leaks=1:abort_on_error=0")
        self.env.pop("WAYLAND_DISPLAY", None)
        if tray:
            self.spawn(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120",
                        "--height", "28", "--transparent", "false"])
        self.driver = None

    def spawn(self, argv, **kw):
        p = subprocess.Popen(argv, env=self.env, **kw)
        self.procs.append(p)
        return p

    def run(self, argv, timeout=60, **kw):
        return subprocess.run(argv, env=self.env, capture_output=True, text=True, timeout=timeout, **kw)

    def page(self, extra_args=()):
        """Starts the demo under WebKitWebDriver; answers the Selenium driver once the page is ready."""
        from selenium import webdriver
        options = webdriver.WebKitGTKOptions()
        # WebKitWebDriver refuses a session whose browserName is not its own browser's; the program
        # is named by the binary alone.
        options._caps.pop("browserName", None)
        options.binary_location = DEMO
        options.add_argument("--automation")
        for a in extra_args:
            options.add_argument(a)
        # This Selenium starts WebKitWebDriver with our own environment, which the demo inherits.
        os.environ.clear()
        os.environ.update(self.env)
        self.driver = webdriver.WebKitGTK(executable_path=shutil.which("WebKitWebDriver"), port=free_port(),
                                          options=options,
                                          service_log_path=os.path.join(self.dir, "webdriver.log"))
        self.driver.set_script_timeout(30)
        self.driver.execute_async_script(
            "const done = arguments[0];"
            "const wait = () => window.ready ? window.ready.then(() => done(true)) : setTimeout(wait, 20);"
            "wait();")
        return self.driver

    def windows(self, name=TITLE, visible=True):
        argv = ["xdotool", "search"] + (["--onlyvisible"] if visible else []) + ["--name", f"^{name}$"]
        out = self.run(argv).stdout.split()
        return [int(w) for w in out]

    def screenshot(self, name):
        folder = os.environ.get("VT_GUI_SHOTS", os.path.join(os.getcwd(), "gui-shots"))
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name + ".png")
        self.driver.save_screenshot(path)
        return path

    def close(self):
        if self.driver:
            try:
                self.driver.quit()
            except Exception:
                pass
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
        self.xvfb.terminate()
        self.xvfb.wait(10)
        shutil.rmtree(self.dir, ignore_errors=True)


def invoke(driver, name, args=None):
    """Runs one bridge call in the page; answers ("ok", value) or ("err", value)."""
    return driver.execute_async_script(
        "const [name, args, done] = arguments;"
        "window.__VANTOREL__.invoke(name, args === null ? undefined : args)"
        ".then((v) => done(['ok', v]), (e) => done(['err', e]));", name, args)


class DesktopCase(unittest.TestCase):
    """A test case with a fresh desktop (and the demo under WebDriver when `with_page`)."""
    tray = False
    with_page = True

    def setUp(self):
        self.desk = Desktop(tray=self.tray)
        self.addCleanup(self.desk.close)
        self.driver = self.desk.page() if self.with_page else None

    def invoke(self, name, args=None):
        return invoke(self.driver, name, args)
