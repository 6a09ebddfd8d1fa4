#!/usr/bin/python3
"""Screenshots of every view of the owner's page in the REAL window (the program built with the
asan preset, which has the WebDriver hook), light and dark, at 460x640 and at the minimum 420x560,
in English, Simplified Chinese, German and Thai, plus one contact sheet per language, scheme and
size. Not a test: a person looks at the pictures.

Usage: bench/window_shots.py [OUT_DIR] [--program build/asan/vantorel] [--languages en,de]
Default OUT_DIR: build/window-shots.

How each view is reached, inside a private network namespace with a made-up LAN address:
- the language comes from a prefs.json written before the start (the page's own load applies it);
- the drag highlight and the drop come from `window://drag-*` events and the upload line from a
  `share://upload` event, emitted by the back end through its `event:emit` command exactly as the
  window's drop handling and the share engine send them; the dropped path is a real folder, which
  the page then checks with `path_is_dir`;
- the failed start, the busy line, the sharing view (link, LAN link, QR, countdown and the
  "tunnel not registered yet" notice), the tunnel-lost view, the recap and the vanished folder are
  the real back end's: real `start_share`/`stop_share` calls from the page's own buttons, against
  the fake tunnel helper (rate-limit, then a helper that never registers, then a normal one), and
  a shared folder that is really deleted; the QR code is the back end's `qr_svg` of the link.
- the language menu is opened by a real click (xdotool) and photographed from the X screen.
"""
import argparse
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_session as ws  # noqa: E402

LANGUAGES = ["en", "zh-Hans", "de", "th"]
SIZES = [(460, 640), (420, 560)]
FOLDER_NAME = "Holiday photos from the long summer trip to the coast 2026"
UPLOAD = {"name": "IMG_20260501_101500_beach_panorama_from_the_lighthouse.jpg", "size": 4812331, "count": 3}


def parse_args():
    parser = argparse.ArgumentParser()
    parser.add_argument("out", nargs="?", default=os.path.join(ws.REPO, "build", "window-shots"))
    parser.add_argument("--program", default=ws.default_program("asan"))
    parser.add_argument("--fake-helper", default=os.path.join(ws.REPO, "build", "asan", "tests", "fakes", "cloudflared"))
    parser.add_argument("--languages", default=",".join(LANGUAGES))
    parser.add_argument("--schemes", default="light,dark")
    return parser.parse_args()


class Shooter:
    """One program run (one language, one scheme) taken through every view."""

    def __init__(self, world, args, language, dark):
        self.args = args
        self.scheme = "dark" if dark else "light"
        self.language = language
        self.screen = world
        self.session = ws.Session(world, args.program, args.fake_helper, dark=dark, prefs={"uiLanguage": language})
        self.folder = os.path.join(self.session.env["HOME"], FOLDER_NAME)
        os.makedirs(self.folder)
        for name in ("beach.jpg", "notes.txt"):
            with open(os.path.join(self.folder, name), "w") as f:
                f.write(name)
        self.driver = self.session.open_page()
        self.win = self.session.window()
        self.shots = []  # (view, size, file)

    # -- page helpers --------------------------------------------------------------------------
    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def shown(self, element_id):
        return self.js("const e = document.getElementById(arguments[0]); return !!e && !e.hidden", element_id)

    def click(self, element_id):
        self.driver.find_element("id", element_id).click()

    def emit(self, event, payload):
        answer = ws.harness.invoke(self.driver, "event:emit", {"event": event, "payload": payload})
        assert answer[0] == "ok", answer

    def wait(self, what, predicate, timeout=20.0):
        return ws.harness.wait_for(what, predicate, timeout)

    # -- pictures ------------------------------------------------------------------------------
    def resize(self, width, height):
        self.session.xdotool("windowsize", self.win, width, height)
        self.wait(f"the page at {width}x{height}", lambda: self.js(
            "return [innerWidth, innerHeight]") == [width, height])

    def file(self, view, size, suffix=""):
        name = f"{self.language}-{size[0]}x{size[1]}-{self.scheme}-{view}{suffix}.png"
        return os.path.join(self.args.out, name)

    def grab_window(self, path):
        ws.settle(self.driver)
        x, y, w, h = self.session.geometry(self.win)
        return self.screen.save(self.screen.grab(x, y, w, h), path)

    def shoot(self, view):
        """The window at each size, scrolled where the page put it; when the column scrolls, its
        end as a second picture."""
        for size in SIZES:
            self.resize(*size)
            self.shots.append((view, size, self.grab_window(self.file(view, size))))
            where = self.js("return document.querySelector('.main').scrollTop")
            if self.js("const m = document.querySelector('.main'); m.scrollTop = m.scrollHeight;"
                       "return m.scrollHeight > m.clientHeight"):
                self.shots.append((view + "-end", size, self.grab_window(self.file(view, size, "-end"))))
                self.js("document.querySelector('.main').scrollTop = arguments[0]", where)
        self.resize(*SIZES[0])

    def shoot_menu(self):
        """The language menu opened by a real click; the picture spans the window and the menu."""
        for size in SIZES:
            self.resize(*size)
            ws.settle(self.driver)
            x, y, w, h = self.session.geometry(self.win)
            r = self.js("const r = document.getElementById('lang').getBoundingClientRect();"
                        "return [r.left, r.top, r.width, r.height]")
            self.session.xdotool("mousemove", int(x + r[0] + r[2] / 2), int(y + r[1] + r[3] / 2), "click", "1")
            time.sleep(0.8)
            path = self.file("language-menu", size)
            self.shots.append(("language-menu", size, self.screen.save(self.screen.grab(*self.screen.drawn()), path)))
            self.session.xdotool("key", "Escape")
            time.sleep(0.3)
            self.js("document.activeElement.blur()")
        self.resize(*SIZES[0])

    # -- the views -----------------------------------------------------------------------------
    def run(self):
        self.shoot("idle")
        self.shoot_menu()
        drop = {"paths": [self.folder], "position": {"x": 200, "y": 240}}
        self.emit("window://drag-enter", drop)
        self.wait("the drag highlight", lambda: self.js("return document.body.classList.contains('dragging')"))
        self.shoot("dragging")
        self.emit("window://drag-drop", drop)
        self.wait("the dropped folder", lambda: self.js(
            "return document.getElementById('folder-text').classList.contains('has-path')"))
        self.shoot("folder-chosen")
        self.start_failed()
        self.start_slow()
        self.emit("share://upload", dict(UPLOAD, path=os.path.join(self.folder, "_uploads", UPLOAD["name"])))
        self.wait("the upload line", lambda: self.shown("upload-count"))
        self.shoot("sharing")
        self.check_qr()
        self.emit("share://tunnel-lost", None)
        self.wait("the tunnel-lost box", lambda: self.shown("error"))
        self.shoot("tunnel-lost")
        self.click("stop")
        self.wait("the recap", lambda: self.shown("summary"))
        self.shoot("recap")
        self.folder_gone()

    def check_qr(self):
        """Every picture of the sharing view that shows the whole QR code must decode to the link."""
        link = self.js("return document.getElementById('url').textContent")
        for view, size, path in self.shots:
            if view.startswith("sharing"):
                found = subprocess.run(["zbarimg", "-q", "--raw", path], capture_output=True, text=True).stdout.split()
                if found:
                    print(f"  {os.path.basename(path)}: QR {'= the link' if found == [link] else f'{found} != {link}'}")

    def start_failed(self):
        self.click("lan")
        self.click("uploads")
        self.click("code-enable")
        self.driver.find_element("id", "code").send_keys("482916")
        self.session.helper.use("rate-limit")
        self.click("start")
        self.wait("the failed start", lambda: self.shown("error") and self.shown("start"), 60)
        self.shoot("failed-start")

    def start_slow(self):
        # This helper prints its link but never registers: the start waits for the registration
        # for its full time and then shares with the "not reachable yet" notice.
        self.session.helper.use("no-registration")
        self.click("start")
        begun = time.monotonic()
        self.wait("the busy line", lambda: self.shown("busy"))
        time.sleep(max(0.0, 6.3 - (time.monotonic() - begun)))
        self.shoot("busy")
        self.wait("the sharing view", lambda: self.shown("result"), 60)

    def folder_gone(self):
        self.session.helper.use("normal")
        self.click("start")
        self.wait("the sharing view", lambda: self.shown("result") and not self.shown("busy"), 60)
        shutil.rmtree(self.folder)
        self.wait("the vanished folder", lambda: self.shown("summary") and self.shown("error"), 30)
        self.shoot("folder-gone")

    def close(self):
        self.session.close()


def contact_sheet(out, name, shots):
    """The pictures in rows of five, each with its name, drawn by GTK off screen."""
    import gi
    gi.require_version("Gtk", "3.0")
    from gi.repository import GdkPixbuf, Gtk
    grid = Gtk.Grid(row_spacing=8, column_spacing=8, margin=8)
    for i, (view, _, path) in enumerate(shots):
        box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=2)
        picture = GdkPixbuf.Pixbuf.new_from_file(path)
        box.pack_start(Gtk.Image.new_from_pixbuf(picture), False, False, 0)
        box.pack_start(Gtk.Label(label=view), False, False, 0)
        grid.attach(box, i % 5, i // 5, 1, 1)
    window = Gtk.OffscreenWindow()
    window.add(grid)
    window.show_all()
    for _ in range(200):
        while Gtk.events_pending():
            Gtk.main_iteration()
        if window.get_pixbuf() is not None:
            break
        time.sleep(0.01)
    path = os.path.join(out, f"sheet-{name}.png")
    window.get_pixbuf().savev(path, "png", [], [])
    window.destroy()
    return path


def run_once(world, args, language, dark, attempts=2):
    """One run through every view; a run that WebDriver lost is made again from the start."""
    for attempt in range(attempts):
        shooter = None
        try:
            shooter = Shooter(world, args, language, dark)
            shooter.run()
            return shooter
        except Exception as error:
            if attempt == attempts - 1:
                raise
            print(f"{language} {'dark' if dark else 'light'}: run again after {error!r}", flush=True)
        finally:
            if shooter:
                shooter.close()


def main():
    args = parse_args()
    ws.enter_private_world(lan=True)
    os.makedirs(args.out, exist_ok=True)
    world = ws.World()
    try:
        for language in args.languages.split(","):
            for scheme in args.schemes.split(","):
                shooter = run_once(world, args, language, scheme == "dark")
                for size in SIZES:
                    picked = [s for s in shooter.shots if s[1] == size]
                    print(contact_sheet(args.out, f"{language}-{scheme}-{size[0]}x{size[1]}", picked), flush=True)
    finally:
        world.close()


if __name__ == "__main__":
    main()
