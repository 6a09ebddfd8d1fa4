"""The window releases nothing of WebKit off its main thread. The real program runs with the thread
probe preloaded (thread_probe.cpp): a worker thread that queues work for the main loop is held for
100 ms right after, so the loop is done with that work before the worker lets go of its own copies,
and every release of a script-message reply or of a JavaScript context or value off the main thread
is recorded. The owner's road from folder to quit (the folder dialog, Start, Save QR code, Copy,
Stop, a language change, Quit from the tray) must leave no such release, and the probe must have
seen releases on the main thread and held workers, so it is known to have been in place.

usage: test_main_thread.py VANTOREL DRAG_SOURCE FAKE_CLOUDFLARED FAKE_LINK_SERVICE THREAD_PROBE
VT_GUI_ROUNDS (default 1): how many times the road is walked, each time by a fresh program."""
import os
import sys

import sharing_case

sharing_case.enter(__file__)
PROBE = sys.argv.pop(1)

import json  # noqa: E402
import re  # noqa: E402
import unittest  # noqa: E402

import harness  # noqa: E402
from sharing_case import TEXTS, TITLE, SharingCase, setUpModule, tearDownModule  # noqa: E402,F401

ROUNDS = int(os.environ.get("VT_GUI_ROUNDS", "1"))
SEEN = re.compile(r"^seen main-thread releases (\d+), off-thread releases (\d+), held posts (\d+)$", re.M)


class MainThread(SharingCase):
    tray = True

    def program_env(self):
        env = super().program_env()
        self.probe_log = os.path.join(self.desk.dir, "thread-probe.log")
        # The program's sanitizer runtime lets the probe load ahead of it.
        env.update(LD_PRELOAD=PROBE, VT_THREAD_PROBE_LOG=self.probe_log,
                   VT_THREAD_PROBE_PROGRAM=os.path.basename(harness.DEMO),
                   ASAN_OPTIONS=self.desk.env["ASAN_OPTIONS"] + ":verify_asan_link_order=0")
        return env

    def saved_language(self):
        try:
            with open(os.path.join(self.data, "prefs.json"), encoding="utf-8") as f:
                return json.load(f).get("uiLanguage")
        except (OSError, ValueError):
            return None

    def probe_report(self):
        try:
            with open(self.probe_log, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def test_the_road_from_folder_to_quit_releases_nothing_of_webkit_off_the_main_thread(self):
        self.set_options(lan=False)
        self.pick_share()
        url = self.start()

        self.click("save-qr")
        saved = self.shown("notice")
        self.assertTrue(saved.startswith(self.texts["notice.qrSaved"] + " " + self.downloads + "/"), saved)
        png = saved[len(self.texts["notice.qrSaved"]) + 1:]
        harness.wait_for("the saved image revealed", lambda: any(
            call[0] == "ShowItems" and call[1][0].endswith(os.path.basename(png)) for call in self.file_manager_calls()))

        self.click("copy")
        harness.wait_for("the link on the clipboard", lambda: self.clipboard() == url)

        self.click("stop")
        self.shown("summary")
        harness.wait_for("the idle view", lambda: self.text_of("result") is None and self.text_of("start"))

        language = "de" if self.js("return document.documentElement.lang") != "de" else "en"
        self.choose_language(language)
        self.shown("start", TEXTS[language]["btn.start"])
        harness.wait_for("the language saved", lambda: self.saved_language() == language)

        self.tray_menu("quit")
        report = harness.wait_for("the program's end", lambda: SEEN.search(self.probe_report()), 120)
        harness.wait_for("the window gone", lambda: not self.desk.windows(TITLE, visible=False))
        main, off, held = (int(n) for n in report.groups())
        self.assertEqual(off, 0, "releases off the main thread:\n" + self.probe_report())
        self.assertGreater(main, 0, "the probe saw no release at all: it was not in place")
        self.assertGreater(held, 0, "the probe held no worker after a post: it was not in place")
        print(f"main-thread releases {main}, off-thread {off}, workers held {held}", file=sys.stderr)


if __name__ == "__main__":
    rounds = unittest.TestSuite(
        MainThread("test_the_road_from_folder_to_quit_releases_nothing_of_webkit_off_the_main_thread")
        for _ in range(ROUNDS))
    result = unittest.TextTestRunner(verbosity=2).run(rounds)
    print(f"{result.testsRun - len(result.failures) - len(result.errors)} of {result.testsRun} rounds passed",
          file=sys.stderr)
    sys.exit(0 if result.wasSuccessful() else 1)
