#!/usr/bin/python3
"""The desktop layer in a real X server.

Usage (inside its own session bus): dbus-run-session -- python3 desktop_gui.py PROBE NOTICE CASE

Starts Xvfb (a free display by -displayfd) and, for the tray cases, trayer as the XEmbed tray host;
drives desktop_probe (JSON lines on its standard input and output) and checks what really shows
on the X server with xwininfo and xdotool. Screenshots go to ./desktop-gui-shots/ for a look.
Exit 0 passed, 1 failed, 77 skipped.
"""
import json
import os
import pwd
import re
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "gui"))
import xdesktop  # noqa: E402  (Xvfb, waiting, windows, tray host and screenshots)

PROBE, NOTICE, CASE = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), sys.argv[3]
SHOTS = os.path.abspath("desktop-gui-shots")


class Failed(AssertionError):
    pass


def check(cond, what):
    if not cond:
        raise Failed(what)


PATIENCE = xdesktop.PATIENCE


def wait_for(pred, what, timeout=PATIENCE):
    return xdesktop.wait_for(what, pred, timeout)


# ---- the X server and its tools -------------------------------------------------------------


def x(*args):
    """The output of one X tool run, which must succeed; one that hangs is killed after a few
    seconds and made again (xdesktop.run_tool)."""
    done = xdesktop.run_tool(os.environ, args)
    if done.returncode != 0:
        raise subprocess.CalledProcessError(done.returncode, list(args), done.stdout, done.stderr)
    return done.stdout


def tree():
    """(id, name, class text, width, height, absolute x, absolute y, depth) of every window."""
    rows = []
    pat = re.compile(r'^(\s*)(0x[0-9a-f]+) (?:"(.*)"|\(has no name\)): \((.*)\)\s+(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+)')
    for line in x("xwininfo", "-root", "-tree").splitlines():
        m = pat.match(line)
        if m:
            rows.append(dict(id=m[2], name=m[3] or "", cls=m[4], w=int(m[5]), h=int(m[6]), x=int(m[7]), y=int(m[8]),
                             depth=len(m[1])))
    return rows


def descendants(rows, pred):
    """The windows below the first window that `pred` picks."""
    for i, r in enumerate(rows):
        if pred(r):
            out = []
            for s in rows[i + 1:]:
                if s["depth"] <= r["depth"]:
                    break
                out.append(s)
            return out
    return []


def popups(kind="POPUP_MENU"):
    return xdesktop.popups(os.environ, kind)


def screenshot(name):
    return xdesktop.screenshot(os.environ, os.path.join(SHOTS, f"{CASE}-{name}.png"))


def window_by_name(name):
    found = xdesktop.find_windows(os.environ, name)
    return str(found[0]) if found else None


def press(window, *keys):
    x("xdotool", "windowfocus", "--sync", window)
    x("xdotool", "key", "--clearmodifiers", *keys)


# ---- the probe ----------------------------------------------------------------------------------

class Probe:
    def __init__(self, *args, env=None, preexec=None):
        self.proc = subprocess.Popen([PROBE, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env,
                                     preexec_fn=preexec)
        self.buf = b""
        self.lines = []

    def _read(self, timeout):
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        if not ready:
            return False
        chunk = os.read(self.proc.stdout.fileno(), 65536)
        if not chunk:
            raise Failed("the probe ended")
        self.buf += chunk
        while b"\n" in self.buf:
            line, self.buf = self.buf.split(b"\n", 1)
            self.lines.append(json.loads(line))
        return True

    def next(self, pred, what, timeout=PATIENCE):
        """The first line not taken yet that `pred` accepts (earlier lines stay queued)."""
        end = time.monotonic() + timeout
        while True:
            for i, line in enumerate(self.lines):
                if pred(line):
                    return self.lines.pop(i)
            left = end - time.monotonic()
            if left <= 0:
                raise Failed(f"timed out waiting for {what}; have {self.lines}")
            self._read(left)

    def quiet(self, seconds):
        """What arrives within `seconds` (and is not taken yet)."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self._read(max(0.0, end - time.monotonic()))
        got, self.lines = self.lines, []
        return got

    def call(self, **cmd):
        self.proc.stdin.write((json.dumps(cmd) + "\n").encode())
        self.proc.stdin.flush()
        return self.next(lambda l: "event" not in l, "the answer to " + cmd["cmd"])

    def event(self, **fields):
        return self.next(lambda l: all(l.get(k) == v for k, v in fields.items()), f"event {fields}")

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(timeout=PATIENCE)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        return self.proc.returncode


def ended_cleanly(p):
    """The probe ends with 0 once its input closes; a leak of ours would make the sanitizer fail it."""
    check(p.close() == 0, f"the probe ended with {p.proc.returncode}")


def gui_probe():
    p = Probe()
    p.next(lambda l: "ready" in l or "error" in l, "the probe to start")
    return p


# ---- tray ---------------------------------------------------------------------------------------

MENU = [{"id": "open", "label": "Open"}, {"id": "copy", "label": "Copy"}, {"sep": True},
        {"id": "quit", "label": "Quit"}]


def start_tray_host():
    return xdesktop.start_tray_host(os.environ, lambda argv: subprocess.Popen(
        argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL), "bottom")


def embedded_icon():
    """The probe's icon window inside the tray host's panel, once it has a real size."""
    below = descendants(tree(), lambda r: r["cls"] == '"panel" "trayer"')
    # Known by its class, the program's name with the icon's id; its title follows the tooltip.
    icons = [r for r in below if r["cls"].startswith('"desktop_probe-main"') and r["w"] >= 8 and r["h"] >= 8]
    return icons[0] if icons else None


def point_at(icon, *then):
    """The pointer to the icon's centre, placed by the icon window itself (the host may have moved
    it since it was found), then `then`, e.g. "click", "1", in the same xdotool call."""
    x("xdotool", "mousemove", "--window", icon["id"], str(icon["w"] // 2), str(icon["h"] // 2), *then)


def make_tray(p, **extra):
    check(p.call(cmd="tray", id="main", tooltip="Idle tooltip", menu=MENU, **extra) == {"ok": True}, "tray made")
    # The host lays its panel out again after an icon joins: point at the icon once two looks
    # agree on where it is, or a loaded machine may move it away from under the pointer.
    seen = [None]

    def place(icon):
        return icon["x"], icon["y"], icon["w"], icon["h"]

    def settled():
        icon, seen[0] = seen[0], embedded_icon()
        return seen[0] if icon and seen[0] and place(icon) == place(seen[0]) else None

    icon = wait_for(settled, "the tray icon to embed and settle in the tray host")
    point_at(icon)
    return icon


def close_menu():
    x("xdotool", "key", "Escape")
    wait_for(lambda: not popups(), "the menu to close")


def slow_double_clicks():
    """GDK pairs two presses into a double click only within its double-click time (400 ms), which a
    stalled xdotool can overrun between the two clicks: a minute here, read by GTK at its start."""
    folder = os.path.join(os.environ["XDG_CONFIG_HOME"], "gtk-3.0")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "settings.ini"), "w") as f:
        f.write("[Settings]\ngtk-double-click-time=60000\n")


def case_tray_embeds_and_clicks():
    host = start_tray_host()
    slow_double_clicks()
    p = gui_probe()
    try:
        icon = make_tray(p)
        screenshot("embedded")
        # Press and release are separate events; a left click never opens the menu.
        point_at(icon, "mousedown", "1")
        p.event(event="click", button="left", state="down", id="main")
        check(p.quiet(0.4) == [], "nothing but the press while the button is held")
        x("xdotool", "mouseup", "1")
        p.event(event="click", button="left", state="up", id="main")
        check(not popups(), "a left click opens no menu")

        point_at(icon, "click", "2")
        p.event(event="click", button="middle", state="down")
        p.event(event="click", button="middle", state="up")
        check(not popups(), "a middle click opens no menu")

        point_at(icon, "click", "3")
        p.event(event="click", button="right", state="down")
        wait_for(popups, "the menu after a right click")
        screenshot("menu")
        close_menu()

        point_at(icon, "click", "--repeat", "2", "--delay", "60", "1")
        p.event(event="double_click", button="left")
        ups = [l for l in p.quiet(0.5) if l.get("state") == "up" and l.get("event") == "click"]
        check(len(ups) >= 1, "the releases of a double click are reported too")

        # Dropped, the icon leaves the tray host.
        check(p.call(cmd="drop_tray") == {"ok": True}, "tray dropped")
        wait_for(lambda: embedded_icon() is None, "the icon to leave the tray")
        ended_cleanly(p)
    finally:
        p.close()
        host.terminate()


def choose_from_menu(icon, downs):
    point_at(icon, "click", "3")
    wait_for(popups, "the menu")
    x("xdotool", "key", *(["Down"] * downs), "Return")


def case_tray_menu():
    host = start_tray_host()
    p = gui_probe()
    try:
        icon = make_tray(p)
        choose_from_menu(icon, 2)
        p.event(event="menu", item="copy")
        wait_for(lambda: not popups(), "the menu to close after a choice")

        # The whole menu is replaced, never edited.
        check(p.call(cmd="set_menu", menu=[{"id": "fresh", "label": "Fresh"}, {"id": "other", "label": "Other"}])
              == {"ok": True}, "menu replaced")
        choose_from_menu(icon, 1)
        p.event(event="menu", item="fresh")
        wait_for(lambda: not popups(), "the menu to close")

        # Replaced while open (a language change can come at any moment), the open menu stays
        # and answers with its own items; the next opening shows the new ones.
        point_at(icon, "click", "3")
        wait_for(popups, "the menu")
        check(p.call(cmd="set_menu", menu=MENU) == {"ok": True}, "menu replaced while open")
        x("xdotool", "key", "Down", "Down", "Return")
        p.event(event="menu", item="other")
        wait_for(lambda: not popups(), "the menu to close")
        choose_from_menu(icon, 2)
        p.event(event="menu", item="copy")
        wait_for(lambda: not popups(), "the menu to close")

        # The new tooltip shows when the pointer rests on the icon.
        check(p.call(cmd="set_tooltip", text="Sharing · 分享中 <b>not bold</b>") == {"ok": True}, "tooltip set")
        x("xdotool", "mousemove", "0", "0")
        time.sleep(0.3)
        point_at(icon)
        wait_for(lambda: popups("TOOLTIP"), "the tooltip window")
        screenshot("tooltip")

        # With the menu on left click, a left press opens it.
        p.call(cmd="drop_tray")
        wait_for(lambda: embedded_icon() is None, "the old icon to leave")
        icon = make_tray(p, menu_on_left_click=True)
        point_at(icon, "click", "1")
        p.event(event="click", button="left", state="down")
        wait_for(popups, "the menu after a left click when asked for")
        close_menu()
        ended_cleanly(p)
    finally:
        p.close()
        host.terminate()


# ---- dialogs ------------------------------------------------------------------------------------

def visible_windows(p):
    return p.call(cmd="windows")["windows"]


def case_message_dialog():
    p = gui_probe()
    try:
        text = "Line <b>one</b> & <i>two</i>\n第二行 · &amp;"
        title = "Title <u>x</u> & 标题"
        check(p.call(cmd="message", title=title, text=text, kind="error") == {"ok": True}, "shown at once")
        win = wait_for(lambda: window_by_name(title), "the dialog window")
        shown = [w for w in visible_windows(p) if w["title"] == title]
        check(len(shown) == 1, "one dialog with the literal title")
        check(text in shown[0]["labels"], f"the text is shown literally, markup and all: {shown[0]['labels']}")
        screenshot("dialog")
        # The probe's loop runs on while the dialog is open (it answered above); OK closes it.
        press(win, "Return")
        wait_for(lambda: not window_by_name(title), "the dialog to close")
        check(not [w for w in visible_windows(p) if w["title"] == title], "the dialog is gone")
        ended_cleanly(p)
    finally:
        p.close()


def case_folder_dialog():
    p = gui_probe()
    try:
        title = "Pick a folder"
        p.call(cmd="folder", title=title)
        win = wait_for(lambda: window_by_name(title), "the folder dialog")
        screenshot("chooser")
        press(win, "Escape")
        check(p.event(event="folder") == {"event": "folder", "value": None}, "cancel answers none")
        wait_for(lambda: not window_by_name(title), "the dialog to close after cancel")

        # Picked: the home folder (Alt+Home), then Select; the path comes back whole, blank and CJK
        # included. The dialog opens on Recent, where Select does nothing, and on a busy machine it
        # may take its first keys before it is ready for them: both keys again until it answers.
        p.call(cmd="folder", title=title)
        win = wait_for(lambda: window_by_name(title), "the folder dialog")

        def answered():
            return any(l.get("event") == "folder" for l in p.lines)

        def home_and_select():
            if not answered():
                xdesktop.tool(os.environ, "xdotool", "windowfocus", "--sync", win, "key", "alt+Home", "alt+s")
                p._read(1.0)  # a pause between rounds that an answer cuts short
            return answered()

        wait_for(home_and_select, "the folder dialog to answer")
        got = p.event(event="folder")
        check(got.get("value") == os.environ["HOME"], f"the chosen folder comes back: {got}")

        # Destroyed without an answer: "channel closed", exactly once.
        p.call(cmd="folder", title=title)
        wait_for(lambda: window_by_name(title), "the folder dialog")
        p.call(cmd="destroy_dialogs")
        check(p.event(event="folder") == {"event": "folder", "error": "channel closed"}, "channel closed")
        check(p.quiet(0.5) == [], "answered once")
        ended_cleanly(p)
    finally:
        p.close()


# ---- opener -------------------------------------------------------------------------------------

def recorder(folder, name, out):
    """A stand-in program that writes its arguments, one a line, to `out`."""
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write(f"#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '{out}'\n")
    os.chmod(path, 0o755)
    return path


def case_reveal():
    work = tempfile.mkdtemp(prefix="reveal ")
    item = os.path.join(work, "a b 文件.txt")
    open(item, "w").close()
    mock, control = xdesktop.file_manager_mock()
    bin_dir = os.path.join(work, "bin")
    os.mkdir(bin_dir)
    out = os.path.join(work, "xdg-open-args")
    recorder(bin_dir, "xdg-open", out)
    env = dict(os.environ, PATH=bin_dir + ":" + os.environ["PATH"])
    p = Probe(env=env)
    p.next(lambda l: "ready" in l, "the probe")
    try:
        uri = "file://" + urllib.parse.quote(item)
        check(p.call(cmd="reveal", path=item) == {"ok": True}, "reveal a file")
        check(p.call(cmd="reveal", path=work) == {"ok": True}, "reveal a folder")
        calls = [(str(c[1]), [str(u) for u in c[2][0]], str(c[2][1])) for c in control.GetCalls()]
        check(calls == [("ShowItems", [uri], ""), ("ShowFolders", ["file://" + urllib.parse.quote(work)], "")],
              f"the file manager was asked: {calls}")
        check(not os.path.exists(out), "no fallback while the file manager answers")

        # Without a file manager on the bus: xdg-open on the file's folder, as an argument.
        mock.terminate()
        mock.wait()
        check(p.call(cmd="reveal", path=item) == {"ok": True}, "reveal falls back")
        wait_for(lambda: os.path.exists(out) and open(out).read(), "xdg-open to run")
        check(open(out).read() == "file://" + urllib.parse.quote(work) + "\n", "xdg-open got the folder's URI")
        ended_cleanly(p)
    finally:
        p.close()
        if mock.poll() is None:
            mock.terminate()
        shutil.rmtree(work, ignore_errors=True)


def case_open_url():
    work = tempfile.mkdtemp(prefix="opener")
    out = os.path.join(work, "browser-args")
    program = recorder(work, "browser", out)
    apps = os.path.join(work, "data", "applications")
    os.makedirs(apps)
    with open(os.path.join(apps, "test-browser.desktop"), "w") as f:
        f.write(f"[Desktop Entry]\nType=Application\nName=Test browser\nExec={program} %u\n"
                "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/tel;"
                "x-scheme-handler/file;x-scheme-handler/javascript;\n")
    config = os.path.join(work, "config")
    os.makedirs(config)
    with open(os.path.join(config, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\n" + "".join(
            f"x-scheme-handler/{s}=test-browser.desktop\n" for s in ("http", "https", "mailto", "tel", "file",
                                                                    "javascript")))
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, "data"), XDG_CONFIG_HOME=config,
               XDG_DATA_DIRS=os.path.join(work, "none"))
    p = Probe(env=env)
    p.next(lambda l: "ready" in l, "the probe")
    try:
        for url in ("file:///etc/passwd", "javascript:alert(1)", " https://example.com"):
            got = p.call(cmd="open", url=url)
            check("error" in got, f"{url!r} refused: {got}")
        time.sleep(0.5)
        check(not os.path.exists(out), "a refused link starts nothing, though a handler exists for it")
        for url, seen in (("HTTPS://example.com/a?b=c&d=e f", "https://example.com/a?b=c&d=e f"),
                          ("tel:+49 30 1234", "tel:+49 30 1234")):
            got = p.call(cmd="open", url=url)
            check(got == {"ok": True}, f"{url} opened: {got}")
            wait_for(lambda: os.path.exists(out) and open(out).read(), "the handler to run")
            check(open(out).read() == seen + "\n", f"the handler got the link: {open(out).read()!r}")
            os.remove(out)
        ended_cleanly(p)
    finally:
        p.close()
        shutil.rmtree(work, ignore_errors=True)


def case_clipboard():
    p = gui_probe()
    try:
        text = "https://x.trycloudflare.com/?a=1&b=<2> 分享"
        check(p.call(cmd="clipboard", text=text) == {"ok": True}, "written")
        got = x("xclip", "-selection", "clipboard", "-o")
        check(got == text, f"the clipboard holds the text: {got!r}")
        primary = xdesktop.tool(os.environ, "xclip", "-selection", "primary", "-o")
        check(primary != text, "the primary selection is left alone")
        ended_cleanly(p)
    finally:
        p.close()


# ---- single-instance guard ----------------------------------------------------------------------

GUARD_ID = "app.vantorel.guitest"


def frame(cwd, args):
    fields = [cwd.encode()] + [a.encode() for a in args]
    body = b"".join(struct.pack(">I", len(f)) + f for f in fields)
    return struct.pack(">I", len(body)) + body


def raw_peer(path, data, hold=False):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(path)
    try:
        if data:
            s.sendall(data)
        if not hold:
            s.shutdown(socket.SHUT_WR)
    except (BrokenPipeError, ConnectionResetError):
        pass  # closed on us before we were done: answer() sees the end
    return s


def answer(s, timeout=20.0):
    s.settimeout(timeout)
    got = b""
    try:
        while True:
            chunk = s.recv(16)
            if not chunk:
                return got
            got += chunk
    except socket.timeout:
        return None
    except ConnectionResetError:
        return got


def case_guard_handover():
    runtime = tempfile.mkdtemp(prefix="runtime")
    os.environ["XDG_RUNTIME_DIR"] = runtime
    first = Probe("--guard", GUARD_ID, "first")
    try:
        check(first.next(lambda l: "guard" in l, "the first start") == {"guard": "first"}, "the first start runs")
        sock = os.path.join(runtime, GUARD_ID + ".sock")
        # Hostile peers first: garbage, an oversize frame and a peer that says nothing.
        for junk in (b"\x00\x00\x00\x05hello", struct.pack(">I", 1 << 30) + b"x" * 100, b"GET / HTTP/1.1\r\n\r\n"):
            check(answer(raw_peer(sock, junk)) == b"", f"{junk[:12]!r} closed unanswered")
        held = raw_peer(sock, b"\x00\x00", hold=True)

        cwd = tempfile.mkdtemp(prefix="cwd ")
        second = subprocess.run([PROBE, "--guard", GUARD_ID, "--autostart", "a b", "ü"], cwd=cwd, capture_output=True,
                                text=True, timeout=PATIENCE)
        check(second.returncode == 0 and json.loads(second.stdout) == {"guard": "handed_over"},
              f"the second start hands over and ends with 0: {second.returncode} {second.stdout} {second.stderr}")
        got = first.event(event="second")
        check(got["args"] == ["--autostart", "a b", "ü"] and got["cwd"] == cwd, f"the first got it all: {got}")
        check(answer(held, PATIENCE) == b"", "the silent peer is dropped after the time-out")
        check(first.quiet(0.3) == [], "nothing else reached the first")
        ended_cleanly(first)
    finally:
        first.close()
        shutil.rmtree(runtime, ignore_errors=True)


def case_guard_other_user():
    try:
        nobody = pwd.getpwnam("nobody")
    except KeyError:
        sys.exit(77)
    if os.getuid() != 0:
        print("needs root to start a process of another user")
        sys.exit(77)
    runtime = tempfile.mkdtemp(prefix="runtime")
    os.chown(runtime, nobody.pw_uid, nobody.pw_gid)
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime, HOME=runtime)

    def as_nobody():
        os.setgid(nobody.pw_gid)
        os.setgroups([])
        os.setuid(nobody.pw_uid)
    first = Probe("--guard", GUARD_ID, "first", env=env, preexec=as_nobody)
    try:
        check(first.next(lambda l: "guard" in l, "the other user's first start") == {"guard": "first"}, "it runs")
        sock = os.path.join(runtime, GUARD_ID + ".sock")
        # Root passes the folder's permissions, so only the peer check stands in the way.
        check(answer(raw_peer(sock, frame("/", ["x"]))) == b"", "a stranger's hand-over is closed unanswered")
        second = subprocess.run([PROBE, "--guard", GUARD_ID, "y"], env=env, capture_output=True, text=True, timeout=PATIENCE)
        check(second.returncode == 1 and json.loads(second.stdout).get("guard") == "error",
              f"a refused second start fails rather than claim a hand-over: {second.stdout}")
        check(first.quiet(0.3) == [], "the other user's instance heard nothing")
    finally:
        first.close()
        shutil.rmtree(runtime, ignore_errors=True)


# ---- crash notice -------------------------------------------------------------------------------

def case_crash_notice():
    title = "Vantorel 崩溃"
    text = "Vantorel 遇到问题并已退出。\n\n崩溃信息已写入：\n/tmp/<b>x</b> & y/crash.log\n\n请把这个文件发给开发者。"
    notice = subprocess.Popen([NOTICE, title, text], stderr=subprocess.PIPE)
    try:
        win = wait_for(lambda: window_by_name(title), "the crash notice")
        screenshot("notice")
        check(notice.poll() is None, "the notice waits for the owner")
        press(win, "Return")
        check(notice.wait(timeout=PATIENCE) == 0, "OK ends the notice")
    finally:
        if notice.poll() is None:
            notice.kill()
    # Without a display there is nothing to show: it ends at once instead of waiting.
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    headless = subprocess.run([NOTICE, title, text], env=env, capture_output=True, timeout=PATIENCE)
    check(headless.returncode != 0, "no display: the notice program gives up")


def main():
    for tool in ("Xvfb", "xdotool", "xwininfo", "xprop", "trayer", "xclip"):
        if not shutil.which(tool):
            print(f"{tool} is missing (scripts/install-deps installs it)")
            return 77
    os.environ.pop("WAYLAND_DISPLAY", None)
    # GTK keeps settings, recent files and caches under HOME: a throw-away one, and no dconf.
    home = tempfile.mkdtemp(prefix="gui-home 分享 ")
    os.environ.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                      XDG_DATA_HOME=os.path.join(home, ".local/share"), XDG_CACHE_HOME=os.path.join(home, ".cache"),
                      GSETTINGS_BACKEND="memory")
    os.environ["GDK_BACKEND"] = "x11"
    os.environ["NO_AT_BRIDGE"] = "1"
    xvfb, os.environ["DISPLAY"] = xdesktop.start_xvfb(1280, 1024)
    try:
        globals()["case_" + CASE]()
        print(f"{CASE}: passed")
        return 0
    except AssertionError as e:  # Failed, and the time-outs of the shared waits
        print(f"{CASE}: FAILED: {e}")
        return 1
    finally:
        xdesktop.stop(xvfb)
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
