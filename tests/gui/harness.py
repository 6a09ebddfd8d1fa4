"""A private desktop for one GUI test script: Xvfb on its own display, a session bus of its own
(the script re-runs itself under dbus-run-session), optionally trayer as the XEmbed tray host, and
the demo program or the real one, either driven by WebKitWebDriver through Selenium or run
directly. The X pieces themselves are xdesktop.py's.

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

import xdesktop

# This Selenium warns about its own defaults on every session.
warnings.filterwarnings("ignore", category=DeprecationWarning)

DEMO, DRAG_SOURCE = None, None
TITLE = "Vantorel demo"
# What the build says the program is (CTest passes them): version and the processor built for.
BUILD_VERSION = os.environ["VT_BUILD_VERSION"]
BUILD_ARCH = os.environ["VT_BUILD_ARCH"]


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


wait_for = xdesktop.wait_for

# The demo page sets window.ready once its listeners are in place.
DEMO_READY = ("const done = arguments[0];"
              "const wait = () => window.ready ? window.ready.then(() => done(true)) : setTimeout(wait, 20);"
              "wait();")


class Desktop:
    """Xvfb plus private runtime and data folders, all removed at the end."""

    def __init__(self, tray=False):
        self.dir = tempfile.mkdtemp(prefix="vt-gui-")
        self.procs = []
        self.xvfb, display = xdesktop.start_xvfb(1280, 900)
        runtime = os.path.join(self.dir, "runtime")
        os.mkdir(runtime, 0o700)
        supp = os.environ.get("VT_GUI_LSAN_SUPP", os.path.join(os.path.dirname(__file__), "..", "desktop", "lsan.supp"))
        self.env = dict(os.environ, DISPLAY=display, XDG_RUNTIME_DIR=runtime, GDK_BACKEND="x11",
                        XDG_DATA_HOME=os.path.join(self.dir, "data"), NO_AT_BRIDGE="1",
                        LSAN_OPTIONS=f"suppressions={supp}:print_suppressions=0",
                        ASAN_OPTIONS="detect_leaks=1:abort_on_error=0")
        self.env.pop("WAYLAND_DISPLAY", None)
        if tray:
            self.start_tray_host()
        self.driver = None

    def start_tray_host(self):
        xdesktop.start_tray_host(self.env, self.spawn)

    def spawn(self, argv, **kw):
        p = subprocess.Popen(argv, env=self.env, **kw)
        self.procs.append(p)
        return p

    def run(self, argv, timeout=300, **kw):
        """One run of a program to its end; the bound is against a hang only: a sanitizer build of
        the window and its web process may take a minute to start and end on a busy machine."""
        return subprocess.run(argv, env=self.env, capture_output=True, text=True, timeout=timeout, **kw)

    def x(self, *argv):
        """One X tool run on this display (xdotool, xclip, xprop...), made again when it hangs
        (xdesktop.run_tool)."""
        return xdesktop.run_tool(self.env, argv)

    def page(self, extra_args=(), program=None, ready=DEMO_READY):
        """Starts `program` (the demo by default) under WebKitWebDriver; answers the Selenium driver
        once the asynchronous script `ready` has called back."""
        from selenium import webdriver
        options = webdriver.WebKitGTKOptions()
        # WebKitWebDriver refuses a session whose browserName is not its own browser's; the program
        # is named by the binary alone.
        options._caps.pop("browserName", None)
        options.binary_location = program or DEMO
        options.add_argument("--automation")
        for a in extra_args:
            options.add_argument(a)
        # This Selenium starts WebKitWebDriver with our own environment, which the demo inherits;
        # ours comes back afterwards, so one test's folders (a helper on PATH, HOME) never reach
        # the next test's program.
        saved = dict(os.environ)
        os.environ.clear()
        os.environ.update(self.env)
        try:
            self.driver = webdriver.WebKitGTK(executable_path=shutil.which("WebKitWebDriver"), port=free_port(),
                                              options=options,
                                              service_log_path=os.path.join(self.dir, "webdriver.log"))
        finally:
            os.environ.clear()
            os.environ.update(saved)
        # A bound against a hang only: on a busy machine a page script may take a while.
        self.driver.set_script_timeout(120)
        self.driver.execute_async_script(ready)
        return self.driver

    def windows(self, name=TITLE, visible=True):
        return xdesktop.find_windows(self.env, name, visible)

    def window(self, name=TITLE):
        """The first window titled `name`, waited for."""
        return wait_for(f"the window {name!r}", lambda: self.windows(name))[0]

    def geometry(self, window):
        return xdesktop.geometry(self.env, window)

    def tray_icon(self, class_name):
        """The centre of the tray icon of that class, once it has embedded with a real size."""
        return xdesktop.tray_icon(self.env, class_name)

    def click(self, x, y, button=1):
        self.x("xdotool", "mousemove", str(x), str(y), "click", str(button))

    def screen(self, name, crop=None):
        """The X screen (or the rectangle `crop`) as seen by the X server, unlike screenshot(),
        which is the page alone."""
        return xdesktop.screenshot(self.env, os.path.join(shots_folder(), name + ".png"), crop)

    def drag(self, uris, target, entered, ended, drop=True):
        """Drags `uris` from vt-drag-source onto the middle of window `target` through a real XDND
        exchange; waits for `entered` while over it, then drops (or leaves) and waits for `ended`."""
        listing = os.path.join(self.dir, "uris.txt")
        with open(listing, "w") as f:
            f.write("\n".join(uris) + "\n")
        source = self.spawn([DRAG_SOURCE, listing])
        try:
            wait_for("drag source", lambda: self.windows("drag source"))
            tx, ty = xdesktop.centre(self.geometry(target))
            steps = [["mousemove", "60", "60"], ["mousedown", "1"]]
            steps += [["mousemove", str(60 + (tx - 60) * i // 10), str(60 + (ty - 60) * i // 10)] for i in range(1, 11)]
            for step in steps:
                self.x("xdotool", *step)
                time.sleep(0.1)  # pacing for GTK's drag threshold, not a check
            wait_for("the drag over the window", entered)
            end = (tx + 5, ty + 5) if drop else (60, 60)
            self.x("xdotool", "mousemove", str(end[0]), str(end[1]))
            time.sleep(0.2)
            self.x("xdotool", "mouseup", "1")
            wait_for("the end of the drag", ended)
        finally:
            xdesktop.stop(source)

    def screenshot(self, name, title=TITLE):
        """The window titled `title` as the X server shows it (WebDriver's own screenshot waits for a
        composited frame, which a page drawn without compositing never delivers)."""
        shape = self.geometry(self.window(title))
        return self.screen(name, (shape["X"], shape["Y"], shape["WIDTH"], shape["HEIGHT"]))

    def close(self):
        if self.driver:
            try:
                self.driver.quit()
            except Exception:
                pass
        for p in reversed(self.procs):
            xdesktop.stop(p)
        xdesktop.stop(self.xvfb)
        shutil.rmtree(self.dir, ignore_errors=True)


def shots_folder():
    return os.environ.get("VT_GUI_SHOTS", os.path.join(os.getcwd(), "gui-shots"))


def invoke(driver, name, args=None):
    """Runs one bridge call in the page; answers ("ok", value) or ("err", value)."""
    return driver.execute_async_script(
        "const [name, args, done] = arguments;"
        "window.__VANTOREL__.invoke(name, args === null ? undefined : args)"
        ".then((v) => done(['ok', v]), (e) => done(['err', e]));", name, args)


# The real page is loaded once its language menu is filled (after load_prefs).
PAGE_READY = ("const done = arguments[0];"
              "const wait = () => window.__VANTOREL__ && document.getElementById('lang').options.length > 1"
              " ? done(true) : setTimeout(wait, 20);"
              "wait();")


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


class ProgramCase(DesktopCase):
    """The real program (the script's first argument) under WebDriver, with a home, download
    folder and settings folder of its own and a mock file manager on the session bus."""
    with_page = False
    program_args = ()

    def setUp(self):
        super().setUp()
        d = self.desk
        self.home = os.path.join(d.dir, "home")
        self.downloads = os.path.join(self.home, "Downloads")
        os.makedirs(self.downloads)
        self.config = os.path.join(d.dir, "config")
        os.makedirs(self.config)
        with open(os.path.join(self.config, "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
        d.env.update(HOME=self.home, XDG_CONFIG_HOME=self.config, GSETTINGS_BACKEND="memory", **self.program_env())
        self.data = os.path.join(d.env["XDG_DATA_HOME"], "app.vantorel")
        mock, self.file_manager = xdesktop.file_manager_mock()
        d.procs.append(mock)
        self.driver = d.page(self.program_args, program=DEMO, ready=PAGE_READY)

    def program_env(self):
        """More environment for the program (a test's helpers and endpoints)."""
        return {}

    def file_manager_calls(self):
        return xdesktop.file_manager_calls(self.file_manager)


# The tray menu of the real program, top to bottom (None: the separator).
TRAY_MENU = ("open", "copy", "stop", None, "about", "quit")


def tray_menu_choose(desk, class_name, item):
    """Opens the tray icon's menu with a right click and, once it is on screen, chooses `item` of
    TRAY_MENU from the keyboard."""
    x, y = wait_for("the tray icon to embed", lambda: desk.tray_icon(class_name))
    before = set(xdesktop.popups(desk.env))
    desk.click(x, y, 3)
    menu = wait_for("the tray menu", lambda: set(xdesktop.popups(desk.env)) - before)
    keys = ["Down"] * (TRAY_MENU.index(item) + 1 - (TRAY_MENU.index(item) > 3))
    desk.x("xdotool", "key", *keys, "Return")
    wait_for("the tray menu to close", lambda: not menu & set(xdesktop.popups(desk.env)))


def choose_in_folder_dialog(desk, title, folder):
    """Picks `folder` in GTK's folder dialog of that title. The dialog opens on Recent, where
    Select is off: Alt+Home goes to the home folder first, then the path is typed into the
    location field and Select pressed, all again until the dialog has taken it: on a busy machine
    the first keys may arrive before the location field has opened.

    The path is typed relative to the home folder: the field completes every folder it passes
    through, and one as busy as /tmp during a test run keeps it reloading and eating keys."""
    (dialog,) = wait_for("the folder dialog", lambda: desk.windows(title))
    typed = os.path.relpath(folder, desk.env["HOME"])

    def typed_and_taken():
        if not desk.windows(title):
            return True
        desk.x("xdotool", "windowfocus", "--sync", str(dialog), "key", "alt+Home", "ctrl+l", "ctrl+a")
        desk.x("xdotool", "type", "--delay", "20", typed)
        desk.x("xdotool", "key", "alt+s")
        try:
            wait_for("the dialog to close", lambda: not desk.windows(title), timeout=30)
            return True
        except AssertionError:
            return False

    try:
        # A bound against a hang only. The screen is kept when the dialog never takes the path,
        # to show what it was doing.
        wait_for("the dialog to take the folder", typed_and_taken, timeout=120)
    except AssertionError:
        desk.screen("folder-dialog-not-taken")
        raise
