"""The real program sharing a folder from its own window: the page driven through WebDriver, the
real back end, the fake tunnel helper in its proxy mode and the fake link service, all inside a
private network namespace that the script makes for itself (the network of
tests/e2e/selftest_netns.py: loopback, a LAN interface, the helper's host name mapped to
127.0.0.1, a test CA). Skipped (77) where no namespace can be made.

A script of such tests calls enter(__file__) first, takes setUpModule and tearDownModule from here
and derives its cases from SharingCase; its command line starts
VANTOREL DRAG_SOURCE FAKE_CLOUDFLARED FAKE_LINK_SERVICE."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import harness  # noqa: E402
import selftest_netns as net  # noqa: E402
import share_driver_netns as driver_e2e  # noqa: E402  (fetch over the test CA, the helper's record)

INSIDE_MARK = "VT_GUI_SHARING_NETNS_INSIDE"
HELPER, LINK_SERVICE = None, None


def enter(script):
    """Runs `script` again inside the namespace, then inside a private session bus (harness.start),
    and takes the four programs off its command line."""
    global HELPER, LINK_SERVICE
    if os.environ.get(INSIDE_MARK) != "1":
        sys.exit(net.enter_namespace(script, INSIDE_MARK))
    harness.start()
    HELPER, LINK_SERVICE = sys.argv[1], sys.argv[2]
    del sys.argv[1:3]


PUBLIC = f"https://{net.FAKE_HOST}/"
TITLE = "Vantorel " + harness.BUILD_VERSION
with open(os.path.join(HERE, "..", "..", "web", "ui_locales.json"), encoding="utf-8") as f:
    TEXTS = json.load(f)

# Every text the notice line shows, in order, so a short-lived one is not missed between polls.
WATCH_NOTICES = """
window.noticesSeen = [];
const notice = document.getElementById('notice');
new MutationObserver(() => { if (!notice.hidden) window.noticesSeen.push(notice.textContent); })
  .observe(notice, {attributes: true, childList: true, characterData: true, subtree: true});"""

WORK = None  # the namespace's certificates and link service, shared by the tests


def setUpModule():
    global WORK
    for tool in ("ip", "openssl", "mount", "zbarimg", "xclip", "trayer"):
        if shutil.which(tool) is None:
            raise unittest.SkipTest(f"the {tool} tool is missing")
    if not net.set_up_network():
        raise unittest.SkipTest("this kernel makes neither veth pairs nor dummy links")
    work = tempfile.mkdtemp(prefix="vt-gui-netns-")
    net.mount_private_hosts(work)
    certs = os.path.join(work, "certs")
    os.makedirs(certs)
    net.make_certificates(certs)
    service, endpoint = net.start_link_service(LINK_SERVICE, certs, "normal")
    WORK = {"dir": work, "certs": certs, "service": service, "endpoint": endpoint}


def tearDownModule():
    if WORK:
        WORK["service"].kill()
        WORK["service"].wait()
        shutil.rmtree(WORK["dir"], ignore_errors=True)


class SharingCase(harness.ProgramCase):
    tray = True

    def setUp(self):
        self.record = os.path.join(tempfile.mkdtemp(prefix="vt-helper-", dir=WORK["dir"]), "record.txt")
        super().setUp()
        self.driver.execute_script(WATCH_NOTICES)
        self.texts = TEXTS[self.driver.execute_script("return document.documentElement.lang")]
        self.share = os.path.join(self.desk.dir, "shared")
        os.mkdir(self.share)
        with open(os.path.join(self.share, "hello.txt"), "w") as f:
            f.write("hello from the window")

    def program_env(self):
        env = net.selftest_env(os.path.dirname(self.record), WORK["certs"], HELPER, "normal")
        keep = ("PATH", "SSL_CERT_FILE") + tuple(k for k in env if k.startswith("FAKE_CLOUDFLARED_"))
        extra = {k: env[k] for k in keep}
        extra.update(VANTOREL_LINK_ENDPOINT=WORK["endpoint"], FAKE_CLOUDFLARED_RECORD=self.record)
        # The helper found on PATH runs the scenario named in a file, so a test can make the
        # helper's next start fail.
        folder = os.path.dirname(self.record)
        self.scenario = os.path.join(folder, "scenario")
        self.use_helper("normal")
        wrapper = os.path.join(folder, "bin", "cloudflared")
        os.makedirs(os.path.dirname(wrapper))
        with open(wrapper, "w") as f:
            f.write(f"#!/bin/sh\nread -r scenario < '{self.scenario}'\n"
                    f"FAKE_CLOUDFLARED_SCENARIO=\"$scenario\" exec '{HELPER}' \"$@\"\n")
        os.chmod(wrapper, 0o755)
        extra["PATH"] = os.path.dirname(wrapper) + os.pathsep + os.environ["PATH"]
        return extra

    def use_helper(self, scenario):
        with open(self.scenario, "w") as f:
            f.write(scenario + "\n")

    # ---- the page ----------------------------------------------------------------------------

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def text_of(self, element_id):
        return self.js("const e = document.getElementById(arguments[0]); return e.hidden ? null : e.textContent;",
                       element_id)

    def shown(self, element_id, text=None):
        """Waits until the element is shown (with `text` when given); answers its text."""
        return harness.wait_for(f"#{element_id} to show {text!r}", lambda: (
            lambda got: got if got is not None and (text is None or got == text) else None)(self.text_of(element_id)))

    def click(self, element_id):
        self.driver.find_element("id", element_id).click()

    def pick_share(self):
        """Picks the share with the folder button and GTK's dialog, again while the page shows
        another folder: on a loaded machine the dialog's location field can lose typed keys and
        return the folder it was showing. Each pick is checked by the folder the page shows."""
        def shown_folder():
            return os.path.normpath(self.js("return document.getElementById('folder-text').title") or ".")

        for _ in range(4):
            self.click("pick")
            harness.choose_in_folder_dialog(self.desk, "选择要分享的文件夹", self.share)
            try:
                harness.wait_for("the chosen folder", lambda: shown_folder() == self.share, 30)
                break
            except AssertionError:
                pass
        else:
            self.fail("the page shows the folder " + shown_folder())
        self.assertEqual(self.text_of("folder-text"), "shared")

    def set_options(self, **switches):
        for element_id, on in switches.items():
            if self.js("return document.getElementById(arguments[0]).checked", element_id) != on:
                self.click(element_id)

    def start(self):
        self.click("start")
        return self.shown("url")

    # ---- the X side --------------------------------------------------------------------------

    def window(self):
        return self.desk.window(TITLE)

    def assert_qr_shows(self, url):
        """The QR code as the X server shows it in the window (a crop of the screen), read back by
        zbarimg, gives `url`; asked again until the scrolled window has been painted."""
        seen = []
        try:
            harness.wait_for("the QR code to read back", lambda: seen.append(self.qr_decoded()) or seen[-1] == url)
        except AssertionError:
            self.fail(f"the QR code in the window reads {seen[-1]!r}, not {url!r}")

    def qr_decoded(self, scroll=True):
        """The QR code read from the screen; scrolled to the middle of the column first unless
        `scroll` is false."""
        rect = self.js("const q = document.getElementById('qr'); if (arguments[0]) q.scrollIntoView({block: 'center'});"
                       "const r = q.getBoundingClientRect();"
                       "return [r.left, r.top, r.width, r.height];", scroll)
        origin = self.desk.geometry(self.window())
        margin = 12
        crop = (origin["X"] + int(rect[0]) - margin, origin["Y"] + int(rect[1]) - margin,
                int(rect[2]) + 2 * margin, int(rect[3]) + 2 * margin)
        path = self.desk.screen(f"{self.id().rsplit('.', 1)[-1]}-qr", crop)
        return subprocess.run(["zbarimg", "--quiet", "--raw", path], capture_output=True, text=True).stdout.strip()

    def clipboard(self):
        return self.desk.x("xclip", "-selection", "clipboard", "-o").stdout

    def tray_menu(self, item):
        """Chooses an item of the tray menu (open, copy, stop, separator, about, quit) by clicking it."""
        harness.tray_menu_choose(self.desk, "vantorel-main", item)

    def tray_title(self):
        """The tray icon's title as its window in the tray host carries it; it says what the tooltip says."""
        found = self.desk.x("xdotool", "search", "--classname", "^vantorel-main$").stdout.split()
        names = [self.desk.x("xdotool", "getwindowname", w).stdout.strip() for w in found]
        return next((n for n in names if n), None)

    def choose_language(self, code):
        self.js("const m = document.getElementById('lang'); m.value = arguments[0];"
                "m.dispatchEvent(new Event('change'));", code)
        harness.wait_for(f"the page in {code}", lambda: self.js("return document.documentElement.lang") == code)

    def helper(self):
        """The running helper's process id from its record (None while it is being rewritten)."""
        try:
            return driver_e2e.helper_pid(self.record)
        except (OSError, ValueError, IndexError):
            return None

    def fetch(self, url, **kw):
        return driver_e2e.fetch(url, WORK["certs"], **kw)
