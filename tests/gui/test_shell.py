"""The real program's window and tray, run directly on a private X server with a tray host: the
window opens, a second start hands over and ends with 0, a left click on the tray icon hides and
shows the window, and the tray menu's quit ends the program with 0."""
import harness

harness.start()

import os  # noqa: E402
import subprocess  # noqa: E402
import unittest  # noqa: E402

TITLE = "Vantorel 0.2.4"
VANTOREL = harness.DEMO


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

    def tray_icon(self):
        """The program's icon inside the tray host (its class is the program's name and the icon's id), once it has a real
        size: its centre."""
        for window in self.desk.run(["xdotool", "search", "--classname", "^vantorel-main$"]).stdout.split():
            shape = dict(line.split("=", 1) for line in
                         self.desk.run(["xdotool", "getwindowgeometry", "--shell", window]).stdout.split())
            if int(shape["WIDTH"]) >= 8 and int(shape["HEIGHT"]) >= 8:
                return int(shape["X"]) + int(shape["WIDTH"]) // 2, int(shape["Y"]) + int(shape["HEIGHT"]) // 2
        return None

    def click_tray(self, button):
        x, y = harness.wait_for("the tray icon to embed", self.tray_icon)
        self.desk.run(["xdotool", "mousemove", str(x), str(y), "click", str(button)])

    def quit_from_tray(self):
        self.click_tray(3)
        # open, copy, stop, (separator), about, quit
        self.desk.run(["xdotool", "sleep", "0.5", "key", "Down", "Down", "Down", "Down", "Down", "Return"])
        return self.program.wait(30)

    def test_start_line_second_start_and_quit(self):
        second = self.desk.run([VANTOREL, "--autostart"], timeout=60)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertTrue(self.desk.windows(TITLE), "the first window stays")
        starts = [line for line in self.log_lines() if line.endswith(" [app] start v0.2.4 · linux · x86_64")]
        self.assertEqual(len(starts), 2, self.log_lines())
        self.assertEqual(self.quit_from_tray(), 0, self.program.stderr.read().decode(errors="replace")[-3000:])

    def test_left_click_on_the_tray_icon_toggles_the_window(self):
        self.click_tray(1)
        harness.wait_for("the window to hide", lambda: not self.desk.windows(TITLE))
        self.assertIsNone(self.program.poll(), "hidden, still running")
        self.click_tray(1)
        harness.wait_for("the window to come back", lambda: self.desk.windows(TITLE))
        self.assertIsNone(self.program.poll(), "shown again, still running")


if __name__ == "__main__":
    unittest.main()
