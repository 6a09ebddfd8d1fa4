"""The window and its page: events as data, close requests, navigation and frames, file drops."""
import harness

harness.start()

import http.server  # noqa: E402
import os  # noqa: E402
import threading  # noqa: E402
import time  # noqa: E402
import unittest  # noqa: E402

from selenium.common.exceptions import WebDriverException  # noqa: E402

FRAME_PAGE = b"""<!doctype html><title>remote</title><p>remote page</p>"""


class LoopbackSite:
    """A loopback HTTP server that records the paths asked for."""

    def __init__(self):
        asked = self.asked = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                asked.append(self.path)
                self.send_response(200)
                self.send_header("content-type", "text/html")
                self.send_header("content-length", str(len(FRAME_PAGE)))
                self.end_headers()
                self.wfile.write(FRAME_PAGE)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_port}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class Window(harness.DesktopCase):
    def received(self, event, count=1):
        return harness.wait_for(f"{count} × {event}", lambda: (lambda got: got if len(got) >= count else None)(
            self.driver.execute_script("return window.received.filter((e) => e.event === arguments[0])", event)))

    def test_events_arrive_as_data(self):
        hostile = '"</script><img src=x onerror="window.pwned=1">\u2028\\'
        for payload in (hostile, {"nested": [1, None, "\u00e9"]}, None):
            with self.subTest(payload=payload):
                self.driver.execute_script("window.received.length = 0")
                self.assertEqual(self.invoke("emit", {"event": "demo://hostile", "payload": payload})[0], "ok")
                self.assertEqual(self.received("demo://hostile")[0]["payload"], payload)
        self.assertIsNone(self.driver.execute_script("return window.pwned === undefined ? null : 1"))
        self.assertEqual(self.driver.execute_script("return document.querySelectorAll('img').length"), 0)
        # The page may emit too (granted), and an unlistened event no longer arrives.
        self.driver.execute_script("window.received.length = 0")
        self.assertEqual(self.invoke("event:emit", {"event": "demo://ping", "payload": 5}), ["ok", None])
        self.assertEqual(self.received("demo://ping")[0]["payload"], 5)
        self.driver.execute_async_script("""
            const done = arguments[0];
            window.__VANTOREL__.listen('demo://once', (e) => window.received.push(e))
              .then((unlisten) => unlisten()).then(done);""")
        self.invoke("emit", {"event": "demo://once", "payload": 1})
        self.invoke("emit", {"event": "demo://ping", "payload": 6})
        self.received("demo://ping", 2)
        self.assertEqual(self.driver.execute_script(
            "return window.received.filter((e) => e.event === 'demo://once').length"), 0)
        self.desk.screenshot("events")

    def test_window_geometry_title_and_minimum(self):
        (window,) = self.desk.windows()
        info = self.desk.x("xwininfo", "-id", str(window)).stdout
        field = lambda name: int(info.split(name + ":")[1].split()[0])  # noqa: E731
        self.assertEqual((field("Width"), field("Height")), (460, 640))
        self.assertEqual((field("Absolute upper-left X"), field("Absolute upper-left Y")),
                         ((1280 - 460) // 2, (900 - 640) // 2))
        hints = self.desk.x("xprop", "-id", str(window), "WM_NORMAL_HINTS").stdout
        self.assertIn("minimum size: 420 by 560", hints)

    def test_second_start_hands_its_arguments_over_and_ends(self):
        done = self.desk.run([harness.DEMO, "--second", "a b"])
        self.assertEqual(done.returncode, 0, done.stderr)
        args = self.received("demo://second-instance")[0]["payload"]
        self.assertEqual(args[1:], ["--second", "a b"])
        self.assertEqual(len(self.desk.windows()), 1)

    def test_close_request_goes_to_the_handler(self):
        self.assertEqual(len(self.desk.windows()), 1)
        self.invoke("keep_open", {"keep": True})
        self.assertEqual(self.invoke("window:close"), ["ok", None])
        harness.wait_for("window hidden", lambda: not self.desk.windows())
        self.assertEqual(len(self.desk.windows(visible=False)), 1)
        self.assertEqual(self.invoke("window:show"), ["ok", None])
        harness.wait_for("window shown", lambda: self.desk.windows())
        self.invoke("keep_open", {"keep": False})
        try:  # the program may end before WebDriver has its answer
            self.driver.execute_script("window.__VANTOREL__.invoke('window:close')")
        except WebDriverException:
            pass
        harness.wait_for("program ended", lambda: not self.desk.windows(visible=False))

    def test_page_stays_ours_and_frames_get_no_bridge(self):
        site = LoopbackSite()
        self.addCleanup(site.close)
        d = self.driver
        d.execute_script("location.href = arguments[0] + '/top'", site.url)
        d.execute_script("window.open(arguments[0] + '/popup')", site.url)
        d.execute_script("const f = document.createElement('iframe'); f.src = arguments[0] + '/frame';"
                         "document.body.appendChild(f);", site.url)
        time.sleep(1.0)
        self.assertEqual(d.current_url, "vantorel://localhost/index.html")
        self.assertEqual(len(d.window_handles), 1)
        self.assertEqual(site.asked, [])
        self.assertEqual(self.invoke("echo", {"still": "here"}), ["ok", {"still": "here"}])
        # A frame holding our own page sees the message channel but has neither the API nor the
        # secret: a forged call gets no answer.
        d.execute_async_script("""
            const done = arguments[0];
            const f = document.createElement('iframe');
            f.onload = () => done(true);
            f.src = '/index.html';
            document.body.appendChild(f);""")
        d.switch_to.frame(d.find_elements("tag name", "iframe")[-1])
        self.assertTrue(d.execute_script("return window.__VANTOREL__ === undefined"))
        answer = d.execute_async_script("""
            const done = arguments[0];
            const h = window.webkit && window.webkit.messageHandlers.__vantorel;
            if (!h) return done('no channel');
            h.postMessage('0123456789abcdef0123456789abcdef\\n"echo"\\n{}')
              .then((v) => done('answered ' + v), (e) => done('refused'));""")
        self.assertIn(answer, ("no channel", "refused"))
        d.switch_to.default_content()


    def test_dropped_files_arrive_as_paths(self):
        folder = os.path.join(self.desk.dir, "drop folder é")
        os.mkdir(folder)
        names = ["a file.txt", "b#%.txt"]
        uris = [f"file://{folder}/{n}".replace(" ", "%20").replace("#", "%23").replace("%.", "%25.")
                for n in names]
        uris = [u.replace("é", "%C3%A9") for u in uris]
        cases = [
            ("two files and a web link", uris + ["https://example.invalid/x"], [os.path.join(folder, n) for n in names]),
            ("thousands of files", [f"file:///tmp/many/{i}" for i in range(20000)], None),
        ]
        for label, offered, expected in cases:
            with self.subTest(label):
                self.driver.execute_script("window.received.length = 0")
                self.drag(offered)
                drop = self.received("window://drag-drop")[0]["payload"]
                if expected is None:
                    self.assertEqual(len(drop["paths"]), 10000)
                    self.assertEqual(drop["paths"][9999], "/tmp/many/9999")
                else:
                    self.assertEqual(drop["paths"], expected)
                    enter = self.received("window://drag-enter")[0]["payload"]
                    self.assertEqual(enter["paths"], expected)
                    self.assertGreater(enter["position"]["x"], 0)
                    self.assertEqual(set(drop["position"]), {"x", "y"})
                self.assertEqual(self.driver.current_url, "vantorel://localhost/index.html")
        # Dragged in and back out again: a leave, and no drop.
        self.driver.execute_script("window.received.length = 0")
        self.drag(uris[:1], drop=False)
        self.assertIsNone(self.received("window://drag-leave")[0]["payload"])
        self.assertFalse(self.driver.execute_script(
            "return window.received.some((e) => e.event === 'window://drag-drop')"))
        self.desk.screenshot("after-drop")

    def drag(self, uris, drop=True):
        has = "return window.received.some((e) => e.event === arguments[0])"
        ending = "window://drag-drop" if drop else "window://drag-leave"
        self.desk.drag(uris, self.desk.window(), lambda: self.driver.execute_script(has, "window://drag-enter"),
                       lambda: self.driver.execute_script(has, ending), drop)


if __name__ == "__main__":
    unittest.main()
