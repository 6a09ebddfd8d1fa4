"""Start-up and ending of the program, run directly: no display, a failing setup hook, exit codes."""
import harness

harness.start()

import os  # noqa: E402
import unittest  # noqa: E402


class Lifecycle(harness.DesktopCase):
    with_page = False
    tray = True

    def demo(self, **env):
        saved = dict(self.desk.env)
        self.desk.env.update(env)
        try:
            return self.desk.run([harness.DEMO])
        finally:
            self.desk.env = saved

    def test_without_a_display_it_fails_cleanly(self):
        saved = self.desk.env.pop("DISPLAY")
        try:
            done = self.desk.run([harness.DEMO])
        finally:
            self.desk.env["DISPLAY"] = saved
        self.assertEqual(done.returncode, 3, done.stderr)
        self.assertIn("vt-desktop-demo: no display", done.stderr)

    def test_exit_code_comes_from_exit(self):
        for code in (0, 7):
            with self.subTest(code=code):
                done = self.demo(VT_DEMO_EXIT=str(code))
                self.assertEqual(done.returncode, code, done.stderr)

    def test_failing_setup_ends_with_1_before_any_event(self):
        done = self.demo(VT_DEMO_SETUP_FAILS="1", VT_DEMO_EXIT="5")
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn("setup refused on request", done.stderr)

    def test_setup_hook_runs_after_the_window_and_can_make_a_tray_icon(self):
        done = self.demo(VT_DEMO_TRAY="1", VT_DEMO_EXIT="4")
        self.assertEqual(done.returncode, 4, done.stderr)

    def test_data_folder_is_private(self):
        done = self.demo(VT_DEMO_EXIT="0")
        self.assertEqual(done.returncode, 0, done.stderr)
        folder = os.path.join(self.desk.env["XDG_DATA_HOME"], "app.vantorel.guitest")
        self.assertEqual(os.stat(folder).st_mode & 0o777, 0o700)


if __name__ == "__main__":
    unittest.main()
