"""The real program's window and tray, run directly on a private X server with a tray host: the
window opens, a second start hands over and ends with 0, a left click on the tray icon hides and
shows the window, and the tray menu's quit ends the program with 0."""
import harness

harness.start()

import os  # noqa: E402
import subprocess  # noqa: E402
import unittest  # noqa: E402

TITLE = "Vantorel " + harness.BUILD_VERSION
VANTOREL = harness.DEMO
# The tray icon's window class: the program's name and the icon's id.
TRAY_CLASS = "vantorel-main"


class Shell(harness.DesktopCase):
    with_page = False
    tray = True

    def setUp(self):
        super().setUp()
        self.desk.env["XDG_CONFIG_HOME"] = os.path.join(self.desk.dir, "config")
        self.program = self.desk.spawn([VANTOREL], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(self.program.stderr.close)
        harness.wait_for("the window", lambda: self.desk.windows(TITLE))

    def log_lines(self):
        path = os.path.join(self.desk.env["XDG_DATA_HOME"], "app.vantorel", "vantorel.log")
        with open(path, encoding="utf-8") as f:
            return f.read().splitlines()

    def click_tray(self, button):
        x, y = harness.wait_for("the tray icon to embed", lambda: self.desk.tray_icon(TRAY_CLASS))
        self.desk.click(x, y, button)

    def assert_quits_from_tray(self):
        harness.tray_menu_choose(self.desk, TRAY_CLASS, "quit")
        code = self.program.wait(harness.xdesktop.PATIENCE)  # a sanitizer build's leak check at exit is slow
        err = self.program.stderr.read().decode(errors="replace")
        self.assertEqual(code, 0, err[-3000:])
        # GTK and GDK report misuse as CRITICAL: a clean run has none, whatever the tray host does.
        self.assertNotIn("-CRITICAL", err)

    def test_start_line_second_start_and_quit(self):
        second = self.desk.run([VANTOREL, "--autostart"])
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertTrue(self.desk.windows(TITLE), "the first window stays")
        starts = [line for line in self.log_lines() if line.endswith(f" [app] start v{harness.BUILD_VERSION} · linux · {harness.BUILD_ARCH}")]
        self.assertEqual(len(starts), 2, self.log_lines())
        self.assert_quits_from_tray()

    def test_left_click_on_the_tray_icon_toggles_the_window(self):
        self.click_tray(1)
        harness.wait_for("the window to hide", lambda: not self.desk.windows(TITLE))
        self.assertIsNone(self.program.poll(), "hidden, still running")
        self.click_tray(1)
        harness.wait_for("the window to come back", lambda: self.desk.windows(TITLE))
        self.assertIsNone(self.program.poll(), "shown again, still running")
        self.assert_quits_from_tray()


if __name__ == "__main__":
    unittest.main()
