#!/usr/bin/env python3
"""End-to-end runs of the real `vantorel` binary: the self-test, its report and exit code, the
crash test, the plain ending without a display, and what the default self-test leaves in the temp
folder.

Usage: vantorel_e2e.py PATH_TO_VANTOREL CASE   (CASE is one of the functions in CASES)
Each run gets its own HOME, XDG_DATA_HOME and TMPDIR under a fresh folder, so nothing touches the
real user's data or temp folder."""

import json
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile

LOCAL_STAGES = ["gate.blocks_anonymous", "gate.rejects_wrong_code", "gate.accepts_code", "listing", "download",
                "range.download", "zip", "upload", "unicode.file"]
REPORT_KEYS = ["ok", "folder", "marker", "stages", "qr", "elapsed_ms", "error"]
STAGE_KEYS = ["name", "ok", "status", "detail"]
BOM = "\ufeff".encode()


class Sandbox:
    def __init__(self, binary):
        self.binary = binary
        self.root = tempfile.mkdtemp(prefix="vt-e2e-")
        self.tmp = os.path.join(self.root, "tmp")
        self.data = os.path.join(self.root, "data", "app.vantorel")
        os.makedirs(self.tmp)
        os.chmod(self.tmp, 0o1777)  # shaped like the shared /tmp
        self.env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        self.env.update(HOME=os.path.join(self.root, "home"), XDG_DATA_HOME=os.path.join(self.root, "data"),
                        TMPDIR=self.tmp)

    def run(self, *args):
        return subprocess.run([self.binary, *args], env=self.env, capture_output=True, timeout=300, cwd=self.root)

    def log_lines(self):
        path = os.path.join(self.data, "vantorel.log")
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as f:
            return f.read().splitlines()

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


def check(condition, what):
    if not condition:
        raise AssertionError(what)


def load_report(path):
    with open(path, "rb") as f:
        raw = f.read()
    text = raw.decode("utf-8")
    check(not raw.startswith(BOM), "the report has no byte-order mark")
    check(not text.endswith("\n"), "no line feed after the last brace")
    pairs_seen = []

    def keep_order(pairs):
        pairs_seen.append([k for k, _ in pairs])
        return dict(pairs)

    report = json.loads(text, object_pairs_hook=keep_order)
    check(pairs_seen[-1] == REPORT_KEYS, f"report keys in order: {pairs_seen[-1]}")
    for keys in pairs_seen[:-1]:
        check(keys == STAGE_KEYS, f"stage keys in order: {keys}")
    check(text == json.dumps(report, indent=2, ensure_ascii=False), "two-space layout, non-ASCII unescaped")
    check(type(report["elapsed_ms"]) is int, "elapsed_ms is an integer")
    return report


def expect_local_stages(report):
    """The ZIP and upload routes may still be the reserved 404 stubs in a build; only then may
    those two stages fail. Returns whether the whole run should pass."""
    check([s["name"] for s in report["stages"]] == LOCAL_STAGES, f"stages: {report['stages']}")
    for s in report["stages"]:
        route_not_served = s["name"] in ("zip", "upload") and s["status"] == 404
        check(s["ok"] or route_not_served, f"stage passes: {s}")
    check(report["error"] is None and report["qr"] is False, "no error, no QR without the public stages")
    return all(s["ok"] for s in report["stages"])


def done_line_ok(box):
    done = [line for line in box.log_lines() if "[selftest] done " in line]
    check(len(done) == 1, f"one done line: {box.log_lines()}")
    return " ok=true " in done[0]


def case_selftest_report(box):
    folder = os.path.join(box.root, "share")
    report_path = os.path.join(box.root, "out", "nested", "report.json")
    r = box.run("--selftest", folder, "--no-public", "--report", report_path)
    report = load_report(report_path)
    passes = expect_local_stages(report)
    check(r.returncode == (0 if passes else 1), f"exit code {r.returncode} follows ok={report['ok']}")
    check(report["ok"] == passes and report["folder"] == folder, "ok and folder")
    check(re.fullmatch(r"vantorel-selftest-\d+", report["marker"]), "marker text")
    check(r.stdout.decode() == f"selftest report: {report_path}\n", f"stdout: {r.stdout!r}")
    lines = [line.split("] ", 1)[1] for line in box.log_lines() if "[selftest]" in line]
    expected_done = f"done ok={'true' if passes else 'false'} stages=9 ms={report['elapsed_ms']}"
    check(lines == ["started", expected_done], f"log lines: {lines}")


def case_report_unwritable(box):
    blocker = os.path.join(box.root, "file")
    with open(blocker, "w") as f:
        f.write("a file where the report's folder should be")
    r = box.run("--selftest", os.path.join(box.root, "share"), "--no-public", "--report",
                os.path.join(blocker, "report.json"))
    # The exit code follows the stages alone; the stderr line is the only sign of the failed write.
    check(r.returncode == (0 if done_line_ok(box) else 1), f"exit code {r.returncode}")
    check(b"selftest report:" not in r.stdout, f"stdout: {r.stdout!r}")
    errors = [line for line in r.stderr.decode().splitlines() if line.startswith("selftest: ")]
    check(len(errors) == 1 and errors[0].startswith("selftest: cannot write report: "), f"stderr: {r.stderr!r}")


def expect_crash_report(box, r, reports):
    check(r.returncode == 101, f"exit code {r.returncode}, stderr {r.stderr[-2000:]!r}")
    with open(os.path.join(box.data, "crash.log"), "rb") as f:
        content = f.read()
    check(content.startswith(BOM) and content.count(BOM) == reports, "each report starts with a BOM")
    last = content[content.rfind(BOM):]
    check(r.stderr == last + b"\n", "stderr is the report plus one line feed")
    text = last.decode("utf-8")
    check(re.search(r"\n位置: [^\n]*src/main/main\.cpp:\d+\n", text), f"location line: {text[:400]}")
    check(re.search(r"\n信息: panicked at [^\n]*src/main/main\.cpp:\d+:\d+:\nintentional panic from --crash-test\n\n",
                    text), f"information line: {text[:400]}")


def expect_crash(box, r, reports):
    expect_crash_report(box, r, reports)
    check(box.log_lines() == [], "no log line")


def case_crash_test(box):
    expect_crash(box, box.run("--crash-test"), 1)
    expect_crash(box, box.run("--crash-test"), 2)  # appended, never overwritten


def case_crash_with_selftest(box):
    report_path = os.path.join(box.root, "report.json")
    folder = os.path.join(box.root, "share")
    expect_crash(box, box.run("--selftest", folder, "--crash-test", "--report", report_path), 1)
    expect_crash(box, box.run("--crash-test", "--selftest", folder, "--report", report_path), 2)
    check(not os.path.exists(report_path) and not os.path.exists(folder), "no self-test ran")


def start_line():
    return f" [app] start v{os.environ['VT_BUILD_VERSION']} · linux · {os.environ['VT_BUILD_ARCH']}"


def expect_no_display(box, r, reason):
    """A windowed start without a display ends plainly: one line, exit code 1, no crash report."""
    stderr = r.stderr.decode()
    check(r.returncode == 1, f"exit code {r.returncode}, stderr {stderr[-2000:]!r}")
    check(stderr == f"no display: {reason}\n", f"one plain line on stderr: {stderr[-2000:]!r}")
    lines = box.log_lines()
    check(len(lines) >= 2 and lines[-2].endswith(start_line()), f"start line: {lines}")
    check(lines[-1].endswith(f" [error] no display: {reason}"), f"log: {lines}")


def case_windowed_flags_without_selftest(box):
    # A windowed start: the start line, then (the sandbox has no display) the plain ending.
    r = box.run("--no-public", "--lan", "--report", os.path.join(box.root, "r.json"))
    expect_no_display(box, r, "neither DISPLAY nor WAYLAND_DISPLAY is set")
    check(not os.path.exists(os.path.join(box.root, "r.json")), "no self-test without --selftest")
    check(len(box.log_lines()) == 2, f"log: {box.log_lines()}")


def case_no_display(box):
    crash_log = os.path.join(box.data, "crash.log")
    runs = [((), {}, "neither DISPLAY nor WAYLAND_DISPLAY is set"),
            (("--help",), {}, "neither DISPLAY nor WAYLAND_DISPLAY is set"),  # no flag of ours: a windowed start
            ((), {"DISPLAY": ":7913"}, "cannot open the display of DISPLAY=:7913"),
            ((), {"DISPLAY": ":7913", "WAYLAND_DISPLAY": "vt-none"},
             "cannot open the display of WAYLAND_DISPLAY=vt-none or DISPLAY=:7913")]
    for args, env, reason in runs:
        r = subprocess.run([box.binary, *args], env={**box.env, **env}, capture_output=True, timeout=300,
                           cwd=box.root)
        expect_no_display(box, r, reason)
        check(not os.path.exists(crash_log), "no crash report")
    # A real panic still leaves its report, and the plain ending does not grow the file.
    expect_crash_report(box, box.run("--crash-test"), 1)
    size = os.path.getsize(crash_log)
    expect_no_display(box, box.run(), "neither DISPLAY nor WAYLAND_DISPLAY is set")
    check(os.path.getsize(crash_log) == size, "crash.log did not grow")


def expect_nothing_open_to_others(box):
    for name in os.listdir(box.tmp):
        st = os.lstat(os.path.join(box.tmp, name))
        check(not stat.S_ISLNK(st.st_mode), f"{name} is no link")
        check(st.st_uid == os.geteuid(), f"{name} is ours")
        check(st.st_mode & 0o077 == 0, f"{name} is private: {oct(st.st_mode)}")


def case_default_selftest_private(box):
    r = box.run("--no-public", "--selftest")
    report_path = os.path.join(box.tmp, "vantorel-selftest.json")
    check(r.stdout.decode() == f"selftest report: {report_path}\n", f"stdout: {r.stdout!r}")
    report = load_report(report_path)
    check(report["folder"] == os.path.join(box.tmp, "vantorel-selftest"), f"folder {report['folder']}")
    check(r.returncode == (0 if expect_local_stages(report) else 1), f"exit code {r.returncode}")
    expect_nothing_open_to_others(box)


def case_second_run(box):
    named = os.path.join(box.tmp, "vantorel-selftest")
    report_path = os.path.join(box.tmp, "vantorel-selftest.json")
    for _ in range(2):
        r = box.run("--no-public", "--selftest")
        report = load_report(report_path)
        check(report["folder"] == named, "our own folder is reused")
        check(r.returncode == (0 if expect_local_stages(report) else 1), f"exit code {r.returncode}")

    # A name that someone else took first: a link to a folder they can read, or their own folder.
    shutil.rmtree(named)
    planted_target = os.path.join(box.root, "planted")
    os.makedirs(planted_target)
    os.symlink(planted_target, named)
    plants = [lambda: None]
    if os.geteuid() == 0:
        def foreign_folder():
            os.remove(named)
            os.mkdir(named, 0o777)
            os.chown(named, 65534, 65534)
        plants.append(foreign_folder)
    for plant in plants:
        plant()
        r = box.run("--no-public", "--selftest")
        report = load_report(report_path)
        check(report["folder"].startswith(named + "-"), f"a fresh folder of our own: {report['folder']}")
        check(r.returncode == (0 if expect_local_stages(report) else 1), f"exit code {r.returncode}")
    check(os.listdir(planted_target) == [], "nothing written through the planted link")


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    binary, case = sys.argv[1], sys.argv[2]
    box = Sandbox(binary)
    try:
        CASES[case](box)
    except AssertionError as e:
        print(f"FAILED {case}: {e}", file=sys.stderr)
        return 1
    finally:
        box.close()
    print(f"passed {case}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
