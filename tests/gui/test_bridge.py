"""Page calls through the bridge: answers, errors, hostile arguments and a flood."""
import harness

harness.start()

import unittest  # noqa: E402


class Bridge(harness.DesktopCase):
    def test_answers_and_errors(self):
        cases = [
            ("echo", {"a": [1, "x", None]}, ("ok", {"a": [1, "x", None]})),
            ("echo", None, ("ok", {})),
            ("fail", {"message": "no luck"}, ("err", "no luck")),
            ("slow", {"ms": 200}, ("ok", {"slept": 200})),
            ("nope", {}, ("err", "Command nope not found")),
            ("Echo", {}, ("err", "Command Echo not found")),
            ("twice", {}, ("ok", "first")),
            ("drop", {}, ("err", "command was dropped without an answer")),
            ("counter", {}, ("ok", 1)),
            ("counter", {}, ("ok", 2)),
        ]
        for name, args, expected in cases:
            with self.subTest(name=name, args=args):
                self.assertEqual(tuple(self.invoke(name, args)), expected)

    def test_bad_arguments_are_refused_with_a_reason(self):
        d = self.driver
        run = lambda body: d.execute_async_script(  # noqa: E731
            "const done = arguments[0]; const api = window.__VANTOREL__;" + body +
            ".then((v) => done(['ok', v]), (e) => done(['err', String(e)]));")
        cases = {
            "not an object": ("api.invoke('echo', [1, 2])", "arguments are not a JSON object"),
            "a function": ("api.invoke('echo', () => 1)", "invalid JSON arguments"),
            "lone surrogate": ("api.invoke('echo', {s: '\\ud800'})", "invalid JSON arguments"),
            "deep": ("api.invoke('echo', JSON.parse('{\"a\":' .repeat(5000) + '1' + '}'.repeat(5000)))",
                     "nested deeper than"),
            "huge": ("api.invoke('echo', {s: 'x'.repeat(8 << 20)})", "call larger than"),
            "bigint": ("api.invoke('echo', {n: 1n})", "invalid JSON arguments"),
        }
        for label, (call, reason) in cases.items():
            with self.subTest(label):
                status, value = run(call)
                self.assertEqual(status, "err")
                self.assertIn(reason, value)
        # The bridge still answers after all of that.
        self.assertEqual(tuple(self.invoke("echo", {"k": 1})), ("ok", {"k": 1}))

    def test_grant_limits_framework_calls(self):
        self.assertEqual(tuple(self.invoke("clipboard:write_text", {"text": "x"})),
                         ("err", "clipboard:write_text not allowed"))
        self.assertEqual(tuple(self.invoke("window:resize", {})), ("err", "window:resize not allowed"))
        status, value = self.invoke("opener:open_url", {})
        self.assertEqual(status, "err")
        self.assertIn("missing required key url", value)
        self.assertEqual(tuple(self.invoke("dialog:message", {"text": "hello"})), ("ok", None))

    def test_flood_is_bounded_and_the_loop_stays_responsive(self):
        # Each call holds its place for 20 s, so the bridge fills up however slowly a busy machine
        # hands it the calls; with a short sleep, calls answered early would make room again.
        result = self.driver.execute_async_script("""
            const done = arguments[0];
            const calls = [];
            for (let i = 0; i < 3000; i++) calls.push(window.__VANTOREL__.invoke('slow', {ms: 20000}));
            Promise.all(calls.map((p) => p.then(() => 'answered', (e) => e))).then((all) => done({
              answered: all.filter((x) => x === 'answered').length,
              refused: all.filter((x) => x === 'too many calls in flight').length}));
        """)
        self.assertGreater(result["answered"], 0)
        self.assertGreater(result["refused"], 0)
        self.assertEqual(result["answered"] + result["refused"], 3000)
        status, peak = self.invoke("slow_peak")
        self.assertLessEqual(peak, 256)
        self.assertEqual(tuple(self.invoke("echo", {"after": 1})), ("ok", {"after": 1}))


if __name__ == "__main__":
    unittest.main()
