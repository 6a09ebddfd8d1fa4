"""The real program shares a folder from its own window, end to end (sharing_case.py says how).

usage: test_sharing.py VANTOREL DRAG_SOURCE FAKE_CLOUDFLARED FAKE_LINK_SERVICE"""
import os

import sharing_case

sharing_case.enter(__file__)

import json  # noqa: E402
import shutil  # noqa: E402
import signal  # noqa: E402
import subprocess  # noqa: E402
import unittest  # noqa: E402
import urllib.parse  # noqa: E402

import harness  # noqa: E402
from sharing_case import PUBLIC, TEXTS, TITLE, SharingCase, net, setUpModule, tearDownModule  # noqa: E402,F401


class Sharing(SharingCase):
    # ---- scenarios -----------------------------------------------------------------------------

    def test_dropped_folder_public_share_with_lan_and_uploads(self):
        def dragging():
            return self.js("return document.body.classList.contains('dragging')")
        self.desk.drag(["file://" + urllib.parse.quote(self.share)], self.window(), dragging,
                       lambda: self.js("return document.getElementById('folder-text').classList.contains('has-path')"))
        self.assertEqual(self.text_of("folder-text"), "shared")
        self.assertFalse(dragging())

        self.set_options(lan=True, uploads=True, zip=True)
        url = self.start()
        self.assertEqual(url, PUBLIC)
        self.assertEqual(self.text_of("link-label"), self.texts["link.public"])
        self.assertEqual(self.text_of("countdown"), self.texts["countdown.manual"])
        status, _, body = self.fetch(url)
        self.assertEqual(status, 200)
        self.assertIn(b"hello.txt", body)
        lan = self.text_of("lan-url")
        self.assertRegex(lan, rf"^http://{net.LAN_ADDRESS}:\d+/$")
        self.assertEqual(self.fetch(lan + "hello.txt")[2], b"hello from the window")
        self.assert_qr_shows(url)

        self.click("copy")
        harness.wait_for("the link on the clipboard", lambda: self.clipboard() == url)
        self.click("save-qr")
        saved = self.shown("notice")
        self.assertTrue(saved.startswith(self.texts["notice.qrSaved"] + " " + self.downloads + "/"), saved)
        png = saved[len(self.texts["notice.qrSaved"]) + 1:]
        decoded = subprocess.run(["zbarimg", "--quiet", "--raw", png], capture_output=True, text=True).stdout.strip()
        self.assertEqual(decoded, url)
        harness.wait_for("the saved image revealed", lambda: ("ShowItems", ["file://" + urllib.parse.quote(png)])
                         in self.file_manager_calls())

        status, _, _ = self.fetch(url + "__upload?name=from-visitor.txt", data=b"uploaded", method="POST")
        self.assertEqual(status, 200)
        self.shown("upload-count", self.texts["uploads.counted"].replace("{n}", "1").replace("{name}",
                                                                                            "from-visitor.txt"))

        helper = self.helper()
        os.kill(helper, signal.SIGKILL)
        harness.wait_for("a new helper", lambda: self.helper() not in (None, helper), 120)
        harness.wait_for("the reconnected view", lambda: self.text_of("notice") is None and self.js(
            "return window.noticesSeen.includes(arguments[0])", self.texts["notice.reconnecting"]), 120)
        self.assertEqual(self.text_of("url"), PUBLIC)
        self.assertEqual(self.fetch(PUBLIC + "hello.txt")[2], b"hello from the window")
        self.desk.screenshot("sharing-reconnected", TITLE)

        shutil.rmtree(self.share)
        self.shown("error", self.texts["notice.folderGone"])
        self.shown("summary")
        self.assertIsNone(self.text_of("result"))
        self.desk.screenshot("sharing-folder-gone", TITLE)

    def result_in_view(self):
        """Whether the whole result card lies in the visible part of the scrolling column."""
        return self.js("const column = document.querySelector('.main').getBoundingClientRect();"
                       "const card = document.getElementById('result').getBoundingClientRect();"
                       "return card.height > 0 && card.top >= column.top - 0.5 && card.bottom <= column.bottom + 0.5"
                       " && column.bottom <= innerHeight + 0.5;")

    def test_a_new_share_shows_its_link_and_qr_and_a_stop_clears_the_lost_tunnel(self):
        harness.invoke(self.driver, "event:emit", {"event": "window://drag-drop",
                                                    "payload": {"paths": [self.share], "position": {"x": 9, "y": 9}}})
        harness.wait_for("the dropped folder", lambda: self.text_of("folder-text") == "shared")
        self.set_options(lan=True)
        for width, height in ((460, 640), (420, 560)):
            self.desk.x("xdotool", "windowsize", str(self.window()), str(width), str(height))
            harness.wait_for(f"the page at {width}x{height}",
                             lambda: self.js("return [innerWidth, innerHeight]") == [width, height])
            self.js("document.querySelector('.main').scrollTop = 0")
            self.click("start")
            self.shown("result")  # the link of the share before stays in #url while the card is hidden
            url = self.text_of("url")
            self.assertTrue(self.result_in_view(), f"{width}x{height}: link, LAN link and QR code in view")
            seen = []
            try:
                harness.wait_for("the QR code on screen", lambda: seen.append(self.qr_decoded(scroll=False))
                                 or seen[-1] == url, 2 * harness.xdesktop.PATIENCE)
            except AssertionError:
                self.fail(f"{width}x{height}: the QR code where the window shows it reads {seen[-1]!r}")
            self.desk.screenshot(f"sharing-started-{width}x{height}", TITLE)
            if width == 460:
                self.click("stop")
                self.shown("summary")

        # A helper that cannot come back: the tunnel is lost, then the owner stops the share.
        self.use_helper("rate-limit")
        os.kill(self.helper(), signal.SIGKILL)
        self.shown("error", self.texts["err.tunnelLost"])
        self.click("stop")
        self.shown("summary")
        harness.wait_for("the tunnel-lost box gone", lambda: self.text_of("error") is None)
        self.assertEqual(self.text_of("status-line"), self.texts["status.idle"])
        self.desk.screenshot("sharing-stopped-after-lost-tunnel", TITLE)

    def test_a_missing_helper_box_says_each_thing_once(self):
        """The title says that cloudflared is missing and where to put it; the details only where
        the program looked: beside itself first, each place once."""
        bin_dir = os.path.join(os.path.dirname(self.record), "bin")
        os.remove(os.path.join(bin_dir, "cloudflared"))
        harness.invoke(self.driver, "event:emit", {"event": "window://drag-drop",
                                                    "payload": {"paths": [self.share], "position": {"x": 9, "y": 9}}})
        harness.wait_for("the dropped folder", lambda: self.text_of("folder-text") == "shared")
        program_dir = os.path.dirname(os.path.abspath(harness.DEMO))
        for language in ("en", "de", "zh-Hans"):
            self.choose_language(language)
            self.js("document.getElementById('error').hidden = true")
            self.click("start")
            box = self.shown("error")
            title, details = box.split("\n\n", 1)
            self.assertEqual(title, TEXTS[language]["err.helper"])
            self.assertTrue(details.startswith("已查找："), details)
            places = details[len("已查找："):].split(", ")
            self.assertEqual(places[:2], [os.path.join(program_dir, "resources", "cloudflared"),
                                          os.path.join(program_dir, "cloudflared")])
            self.assertEqual(len(set(places)), len(places), details)
            self.assertIn(os.path.join(bin_dir, "cloudflared"), places)
            self.assertNotIn(os.path.join("resources", "resources"), details)
            harness.wait_for("the idle view", lambda: self.text_of("start") is not None)
            for width, height in ((460, 640), (420, 560)):
                self.desk.x("xdotool", "windowsize", str(self.window()), str(width), str(height))
                harness.wait_for(f"the page at {width}x{height}",
                                 lambda: self.js("return [innerWidth, innerHeight]") == [width, height])
                self.js("document.getElementById('error').scrollIntoView({block: 'center'})")
                self.desk.screenshot(f"helper-missing-{language}-{width}x{height}", TITLE)

    def test_folder_from_the_dialog_stable_link_protected_website_and_the_tray(self):
        with open(os.path.join(self.share, "index.html"), "w") as f:
            f.write("<!doctype html><title>site</title><p>a small site</p>")
        self.pick_share()

        self.js("const m = document.getElementById('mode'); m.value = 'website';"
                "m.dispatchEvent(new Event('change'));")
        self.set_options(stable=True, zip=False)
        self.click("code-enable")
        self.driver.find_element("id", "code").send_keys("482916")
        url = self.start()
        self.assertTrue(url.startswith("https://127.0.0.1:"), url)
        self.assertEqual(self.text_of("link-label"), self.texts["opt.stable"])
        status, headers, _ = self.fetch(url)
        self.assertIn(status, (302, 307))
        self.assertEqual(headers["location"], PUBLIC)
        status, _, body = self.fetch(PUBLIC)
        self.assertNotIn(b"a small site", body, "the access code guards the site")
        self.assert_qr_shows(url)

        self.tray_menu("copy")
        harness.wait_for("the tray's copy on the clipboard", lambda: self.clipboard() == url)
        self.tray_menu("stop")
        self.shown("summary")
        harness.wait_for("the idle view", lambda: self.text_of("result") is None and self.text_of("start"))
        self.assertEqual(self.text_of("status-line"), self.texts["status.idle"])
        self.desk.screenshot("sharing-tray-stop", TITLE)

    def test_the_tray_says_what_holds_through_language_changes_and_a_failed_start(self):
        self.set_options(lan=False)
        self.pick_share()
        self.start()
        sharing = harness.wait_for("the sharing tooltip", lambda: (
            lambda t: t if t and t.startswith("Vantorel · 分享中（端口 ") else None)(self.tray_title()))
        self.choose_language("fr")
        self.choose_language("de")
        self.assertEqual(self.tray_title(), sharing, "a language change keeps the running share's tooltip")

        # A start that ends the running share and then fails leaves nothing shared.
        self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__VANTOREL__.invoke('start_share', {path: arguments[0], options: {}})"
            ".then(() => done('started'), (e) => done(e.kind));", os.path.join(self.desk.dir, "gone"))
        harness.wait_for("the idle tooltip after the failed start", lambda: self.tray_title() == "Vantorel · 未分享")
        self.choose_language("en")
        harness.wait_for("the idle tooltip in English", lambda: self.tray_title() == "Vantorel · Not Sharing")


class AutostartSharing(SharingCase):
    """Started at log-on with sharing at log-on on: the last folder is shared again before the page
    has applied its language, and the page's language never covers the running share's tooltip."""
    program_args = ("--autostart",)

    def program_env(self):
        env = super().program_env()
        folder = os.path.join(self.desk.dir, "last shared")
        os.makedirs(folder)
        data = os.path.join(self.desk.env["XDG_DATA_HOME"], "app.vantorel")
        os.makedirs(data, mode=0o700, exist_ok=True)
        with open(os.path.join(data, "prefs.json"), "w", encoding="utf-8") as f:
            json.dump({"options": {}, "lastRoot": folder, "autoStartSharing": True, "uiLanguage": "de"}, f)
        return env

    def test_the_autostarted_share_keeps_its_tooltip(self):
        sharing = harness.wait_for("the sharing tooltip", lambda: (
            lambda t: t if t and t.startswith("Vantorel · 分享中（端口 ") else None)(self.tray_title()), 60)
        self.choose_language("fr")
        self.choose_language("de")
        self.assertEqual(self.tray_title(), sharing)
        self.tray_menu("stop")
        harness.wait_for("the idle tooltip after the tray's stop", lambda: self.tray_title() == "Vantorel · 未分享")


if __name__ == "__main__":
    unittest.main()
