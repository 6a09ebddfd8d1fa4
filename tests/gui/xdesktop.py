"""The pieces of a private X desktop that every GUI test script shares: an Xvfb server on a free
display, waiting on a condition, finding top-level windows by title, the tray host, window
geometry and screenshots of the whole screen.

Used by tests/gui/harness.py (the window under WebDriver) and tests/desktop/gui/desktop_gui.py
(the desktop layer's probe). Every helper takes the environment to run its tools in (DISPLAY
above all); none of them changes this process's own environment."""
import os
import re
import subprocess
import time

# Generous: a sanitizer build of GTK and WebKit starts slowly on a machine that runs the whole
# suite at once.
PATIENCE = 60.0


def wait_for(what, predicate, timeout=PATIENCE):
    """The first true value of `predicate`, asked every 50 ms; AssertionError after `timeout`."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}")


def start_xvfb(width=1280, height=900):
    """(process, display) of a new Xvfb on a display number it picks itself."""
    read_fd, write_fd = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{width}x{height}x24",
                             "-nolisten", "tcp"], pass_fds=(write_fd,), stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as f:
        number = f.readline().strip()
    if not number:
        proc.kill()
        raise AssertionError("Xvfb did not start")
    return proc, ":" + number


def stop(proc, seconds=10):
    """Terminates a child, killing it when it does not end in time."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(seconds)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


# One X tool call: a call still running after this long has hung (one xdotool search once hung for
# minutes on a loaded machine); it is killed and made again.
TOOL_TIMEOUT = 10.0


def run_tool(env, argv, timeout=TOOL_TIMEOUT, patience=PATIENCE):
    """One X tool run on the display of `env`, as subprocess.run answers it. A run that does not end
    within `timeout` is killed and made again, until `patience` seconds have gone (AssertionError
    then)."""
    deadline = time.monotonic() + patience
    while True:
        try:
            return subprocess.run(list(argv), env=env, capture_output=True, text=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            if time.monotonic() >= deadline:
                raise AssertionError(f"{argv[0]} hung again and again: {' '.join(argv)}") from None


def tool(env, *argv):
    """The standard output of one X tool run on the display of `env` (empty when it fails); a run
    that hangs is made again (run_tool)."""
    return run_tool(env, argv).stdout


def find_windows(env, title, visible=True):
    """Ids of the top-level windows whose title is exactly `title`."""
    argv = ["xdotool", "search"] + (["--onlyvisible"] if visible else []) + ["--name", f"^{re.escape(title)}$"]
    return [int(w) for w in tool(env, *argv).split()]


def window_shape(env, window):
    """X, Y, WIDTH and HEIGHT of a window, as xdotool gives them (absolute position); empty when it
    cannot tell (the window has gone, say)."""
    out = tool(env, "xdotool", "getwindowgeometry", "--shell", str(window))
    shape = {k: int(v) for k, v in (line.split("=", 1) for line in out.split() if "=" in line) if k != "SCREEN"}
    return shape if {"X", "Y", "WIDTH", "HEIGHT"} <= shape.keys() else {}


def geometry(env, window):
    """The shape of a window (see window_shape), asked until it is told."""
    return wait_for(f"the geometry of window {window}", lambda: window_shape(env, window))


def centre(shape):
    return shape["X"] + shape["WIDTH"] // 2, shape["Y"] + shape["HEIGHT"] // 2


def tray_host(edge="top"):
    """The argument vector of trayer as an XEmbed tray host docked at one edge of the screen."""
    return ["trayer", "--edge", edge, "--align", "right", "--widthtype", "request", "--height", "32",
            "--SetDockType", "true", "--transparent", "false"]


def start_tray_host(env, spawn, edge="top"):
    """trayer on the display of `env`, started by `spawn(argv)` (which answers the process) and
    waited for until its panel is up; started again when it ends first: on a loaded machine it has
    been seen to fail to open a new X server's display. Answers the process that runs."""
    host = [spawn(tray_host(edge))]

    def up():
        if host[0].poll() is not None:
            host[0] = spawn(tray_host(edge))
            return False
        return bool(tool(env, "xdotool", "search", "--classname", "^trayer$").split())

    wait_for("the tray host", up)
    return host[0]


def tray_icon(env, class_name):
    """The centre of a tray icon (a window of class `class_name`) once it has a real size."""
    for window in tool(env, "xdotool", "search", "--classname", f"^{re.escape(class_name)}$").split():
        shape = window_shape(env, window)
        if shape.get("WIDTH", 0) >= 8 and shape.get("HEIGHT", 0) >= 8:
            return centre(shape)
    return None


def screenshot(env, path, crop=None):
    """Saves the whole screen, or the rectangle `crop` (x, y, width, height), as a PNG at `path`."""
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    # The interpreter and GDK take a few seconds on a loaded machine: a longer bound than a tool's.
    taken = run_tool(env, ["/usr/bin/python3", "-c", """
import sys, gi
gi.require_version('Gdk', '3.0')
from gi.repository import Gdk
root = Gdk.get_default_root_window()
x, y, w, h = [int(v) for v in sys.argv[2:]] or [0, 0, root.get_width(), root.get_height()]
Gdk.pixbuf_get_from_window(root, x, y, w, h).savev(sys.argv[1], 'png', [], [])
""", path, *[str(v) for v in (crop or ())]], timeout=3 * TOOL_TIMEOUT)
    if taken.returncode != 0:
        raise AssertionError(f"no screenshot: {taken.stderr.strip()}")
    return path


def file_manager_mock():
    """A mock org.freedesktop.FileManager1 on this process's session bus: (process, dbusmock
    control object, whose GetCalls() lists the calls); ShowItems and ShowFolders answer nothing."""
    import dbus
    import dbusmock
    mock = subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "org.freedesktop.FileManager1",
                             "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    bus = dbus.SessionBus()
    wait_for("the mock file manager", lambda: bus.name_has_owner("org.freedesktop.FileManager1"))
    obj = bus.get_object("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1")
    control = dbus.Interface(obj, dbusmock.MOCK_IFACE)
    for method in ("ShowItems", "ShowFolders"):
        control.AddMethod("org.freedesktop.FileManager1", method, "ass", "", "")
    return mock, control


def file_manager_calls(control):
    """(method, [URIs]) of each call the mock file manager received, in order."""
    return [(str(c[1]), [str(u) for u in c[2][0]]) for c in control.GetCalls()]


def popups(env, kind="POPUP_MENU"):
    """Ids of the mapped override-redirect top-level windows of a kind: menus (POPUP_MENU) or TOOLTIP."""
    found = []
    for line in tool(env, "xwininfo", "-root", "-children").splitlines():
        m = re.match(r"\s+(0x[0-9a-f]+) ", line)
        if not m:
            continue
        stats = tool(env, "xwininfo", "-id", m[1], "-stats")
        if "Override Redirect State: yes" not in stats or "IsViewable" not in stats:
            continue
        if "_NET_WM_WINDOW_TYPE_" + kind in tool(env, "xprop", "-id", m[1], "_NET_WM_WINDOW_TYPE"):
            found.append(m[1])
    return found
