"""The real program's page calls every command through the bridge: each answer and error text,
and what the commands leave behind (log line, autostart entry, preferences, the saved QR image,
the mock file manager's calls)."""
import harness

harness.start()

import os  # noqa: E402
import platform  # noqa: E402
import subprocess  # noqa: E402
import unittest  # noqa: E402
import urllib.parse  # noqa: E402

FOLDER_MISSING = "这个文件夹不存在或无法访问。"


def missing(command, key):
    return f"invalid args `{key}` for command `{command}`: command {command} missing required key {key}"


def wrong(command, key, found, expected):
    return f"invalid args `{key}` for command `{command}`: invalid type: {found}, expected {expected}"


def os_description():
    with open("/etc/os-release", encoding="utf-8") as f:
        fields = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
    return f"{fields['PRETTY_NAME'].strip(chr(34))} ({platform.release()})"


def file_uri(path):
    return "file://" + urllib.parse.quote(path)


class Commands(harness.ProgramCase):
    def test_every_command_answers_or_refuses_as_it_should(self):
        folder = os.path.join(self.desk.dir, "a folder 分享")
        os.mkdir(folder)
        plain_file = os.path.join(folder, "note.txt")
        open(plain_file, "w").close()
        link = "https://quiet-river.trycloudflare.com/"
        prefs = {"options": {"mode": "website", "requireAccessCode": True, "accessCode": "123456",
                             "allowUploads": True, "allowLanAccess": True, "allowZip": False, "useStableLink": True,
                             "expiry": "manual"},
                 "lastRoot": folder, "autoStartSharing": False, "uiLanguage": "ja"}
        saved_png = []
        log = os.path.join(self.data, "vantorel.log")
        os.remove(log)  # open_log adds its line only to a missing log

        def png_in_downloads(path):
            saved_png.append(path)
            return os.path.dirname(path) == self.downloads and path.endswith(".png")

        def defaults(p):
            return p["options"]["mode"] == "folder" and p["options"]["allowZip"] is True and p["uiLanguage"] is None

        # (command, arguments, "ok"/"err", the value or a predicate over it); in order, as some
        # cases see what earlier ones did.
        cases = [
            ("app_info", None, "ok", {"version": harness.BUILD_VERSION, "platform": os_description(),
                                      "arch": harness.BUILD_ARCH}),
            ("App_info", None, "err", "Command App_info not found"),
            ("app_inf", {}, "err", "Command app_inf not found"),
            ("open_log", None, "ok", None),
            ("path_is_dir", {"path": folder}, "ok", True),
            ("path_is_dir", {"path": plain_file}, "ok", False),
            ("path_is_dir", {"path": os.path.join(folder, "none")}, "ok", False),
            ("path_is_dir", {"path": ""}, "ok", False),
            ("path_is_dir", {}, "err", missing("path_is_dir", "path")),
            ("path_is_dir", {"path": 5}, "err", wrong("path_is_dir", "path", "integer `5`", "a string")),
            ("sync_ui_language", {"language": "de"}, "ok", None),
            ("sync_ui_language", {"language": None}, "err",
             wrong("sync_ui_language", "language", "null", "a string")),
            ("autostart_enabled", None, "ok", False),
            ("set_auto_start_sharing", {"enabled": "yes"}, "err",
             wrong("set_auto_start_sharing", "enabled", 'string "yes"', "a boolean")),
            ("set_auto_start_sharing", {"enabled": True}, "ok", True),
            ("autostart_enabled", None, "ok", True),
            ("set_auto_start_sharing", {"enabled": False}, "ok", True),
            ("autostart_enabled", None, "ok", False),
            ("save_qr_png", {"url": link}, "ok", png_in_downloads),
            ("save_qr_png", {"url": "x" * 8000}, "err", "data too long"),
            ("save_qr_png", {}, "err", missing("save_qr_png", "url")),
            ("reveal_folder", {"path": folder}, "ok", None),
            ("reveal_folder", {"path": plain_file}, "err", FOLDER_MISSING),
            ("reveal_folder", {"path": ""}, "err", FOLDER_MISSING),
            ("reveal_folder", {"path": ["x"]}, "err", wrong("reveal_folder", "path", "sequence", "a string")),
            ("load_prefs", None, "ok", defaults),
            ("save_prefs", {"prefs": prefs}, "ok", None),
            ("save_prefs", {}, "err", missing("save_prefs", "prefs")),
            ("load_prefs", None, "ok", prefs),
            ("set_ui_language", {"language": "zh-Hans"}, "ok", None),
            ("load_prefs", None, "ok", lambda p: p["uiLanguage"] == "zh-Hans"),
            ("set_ui_language", {}, "ok", None),
            ("load_prefs", None, "ok", lambda p: p["uiLanguage"] is None),
            ("set_ui_language", {"language": 3}, "err", wrong("set_ui_language", "language", "integer `3`", "a string")),
            ("stop_share", None, "ok", None),
            ("start_share", {"path": folder}, "err", missing("start_share", "options")),
            ("start_share", {"path": os.path.join(folder, "gone"), "options": {}}, "err",
             lambda e: e["kind"] == "folder" and list(e) == ["kind", "message"]),
        ]
        for name, args, status, expected in cases:
            with self.subTest(name=name, args=args):
                got_status, value = self.invoke(name, args)
                self.assertEqual(got_status, status, value)
                if callable(expected):
                    self.assertTrue(expected(value), value)
                else:
                    self.assertEqual(value, expected)

        with open(log, encoding="utf-8") as f:
            lines = f.read().splitlines()
        self.assertTrue(lines[0].endswith(" [app] log opened before any event was recorded"), lines)
        self.assertFalse(os.path.exists(os.path.join(self.config, "autostart", "app.vantorel.desktop")))
        decoded = subprocess.run(["zbarimg", "--quiet", "--raw", saved_png[0]], capture_output=True, text=True)
        self.assertEqual(decoded.stdout.strip(), link)
        self.assertEqual(self.file_manager_calls(), [("ShowItems", [file_uri(log)]),
                                                     ("ShowFolders", [file_uri(folder)])])

    def test_folder_dialog_cancelled_answers_null_and_the_page_stays_usable(self):
        self.driver.execute_script(
            "window.chosen = 'pending';"
            "window.__VANTOREL__.invoke('choose_folder').then((v) => { window.chosen = v; },"
            " (e) => { window.chosen = 'error ' + e; });")
        (dialog,) = harness.wait_for("the folder dialog", lambda: self.desk.windows("选择要分享的文件夹"))
        self.assertEqual(len(self.desk.windows("Vantorel " + harness.BUILD_VERSION)), 1, "the window stays while the dialog is open")
        self.assertEqual(self.invoke("path_is_dir", {"path": "/"}), ["ok", True], "other calls go on meanwhile")
        self.desk.x("xdotool", "windowfocus", "--sync", str(dialog), "key", "Escape")
        harness.wait_for("the answer", lambda: self.driver.execute_script("return window.chosen") != "pending")
        self.assertIsNone(self.driver.execute_script("return window.chosen"))


if __name__ == "__main__":
    unittest.main()
