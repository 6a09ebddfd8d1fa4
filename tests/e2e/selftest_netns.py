#!/usr/bin/env python3
"""End-to-end run of `vantorel --selftest FOLDER --lan --stable-link` with every network stage,
inside a private network namespace that this script makes for itself.

usage: selftest_netns.py VANTOREL FAKE_CLOUDFLARED FAKE_LINK_SERVICE CASE

In the namespace: loopback, a veth pair whose both ends stay inside (one end carries a private
10.x address and the default route, so the LAN address search finds something), a private
/etc/hosts that maps the fake helper's fixed host name to 127.0.0.1, a test CA made here with the
openssl tool and trusted through SSL_CERT_FILE, the fake helper first on PATH in its proxy mode
(TLS on 127.0.0.1:443, forwarded to the self-test's server) and the fake link service over TLS.
Nothing can leave the namespace: it has no link to the outside.

Exits 77 (the CTest skip code) when no namespace can be made here.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
FAKE_HOST = "selftest-fake.trycloudflare.com"
LAN_ADDRESS = "10.203.0.2"
INSIDE_MARK = "VT_SELFTEST_NETNS_INSIDE"

LOCAL_STAGES = ["gate.blocks_anonymous", "gate.rejects_wrong_code", "gate.accepts_code", "listing", "download",
                "range.download", "zip", "upload", "unicode.file"]
ALL_STAGES = LOCAL_STAGES + ["lan.address", "public.listing", "public.download", "stable.register", "stable.clear"]

# helper: the fake helper's scenario (None: not on PATH); link: the link service's scenario;
# check: what the report must show.
CASES = {
    "all_stages_pass": {"helper": "normal", "link": "normal", "check": "all_pass"},
    "helper_floods": {"helper": "flood", "link": "normal", "check": "all_pass"},
    "helper_huge_lines": {"helper": "huge-line", "link": "normal", "check": "all_pass"},
    "link_stalls": {"helper": "normal", "link": "stall", "check": "register_fails",
                    "detail_prefix": "无法连接固定入口服务："},
    "link_redirects": {"helper": "normal", "link": "redirect", "check": "register_fails",
                       "detail": "固定入口服务返回错误（HTTP 307）"},
    "no_helper": {"helper": None, "link": "normal", "check": "no_helper"},
}


def sh(*args, cwd=None):
    subprocess.run(list(args), cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def enter_namespace(script=__file__, inside_mark=INSIDE_MARK):
    """Runs `script` again inside fresh network and mount namespaces, with `inside_mark` set in its
    environment; their processes and mounts end with it."""
    try:
        probe = subprocess.run(["unshare", "--net", "--mount", "true"], capture_output=True, text=True)
    except FileNotFoundError:
        print("skipped: the unshare tool is missing, so no network namespace can be made")
        return SKIP
    if probe.returncode != 0:
        why = probe.stderr.strip() or f"exit code {probe.returncode}"
        print(f"skipped: cannot create a network namespace here (needs CAP_SYS_ADMIN): {why}")
        return SKIP
    env = dict(os.environ, **{inside_mark: "1"})
    command = ["unshare", "--net", "--mount", "--propagation", "private", sys.executable, script, *sys.argv[1:]]
    return subprocess.run(command, env=env).returncode


def set_up_network():
    """False when the kernel offers neither a veth pair nor a dummy link."""
    sh("ip", "link", "set", "lo", "up")
    try:
        sh("ip", "link", "add", "lan0", "type", "veth", "peer", "name", "lan1")
        sh("ip", "link", "set", "lan1", "up")
    except subprocess.CalledProcessError:
        try:
            sh("ip", "link", "add", "lan0", "type", "dummy")
        except subprocess.CalledProcessError:
            return False
    sh("ip", "addr", "add", f"{LAN_ADDRESS}/24", "dev", "lan0")
    sh("ip", "link", "set", "lan0", "up")
    sh("ip", "route", "add", "default", "via", "10.203.0.1", "dev", "lan0")
    return True


def mount_private_hosts(work):
    hosts = os.path.join(work, "hosts")
    with open(hosts, "w") as f:
        f.write(f"127.0.0.1 localhost\n127.0.0.1 {FAKE_HOST}\n::1 localhost\n")
    sh("mount", "--bind", hosts, "/etc/hosts")


def make_certificates(certs):
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    sh("openssl", "req", "-x509", *ec, "-days", "2", "-subj", "/CN=Vantorel e2e CA",
       "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
       "-keyout", "ca.key", "-out", "ca.pem", cwd=certs)
    for serial, (name, names) in enumerate([("tunnel", f"DNS:{FAKE_HOST}"),
                                            ("link", "IP:127.0.0.1,DNS:localhost")], start=2):
        with open(os.path.join(certs, f"{name}.ext"), "w") as f:
            f.write(f"basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName={names}\n")
        sh("openssl", "req", "-new", *ec, "-subj", f"/CN={name}", "-keyout", f"{name}.key", "-out", f"{name}.csr",
           cwd=certs)
        sh("openssl", "x509", "-req", "-days", "2", "-in", f"{name}.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
           "-set_serial", str(serial), "-extfile", f"{name}.ext", "-out", f"{name}.pem", cwd=certs)


def start_link_service(program, certs, scenario):
    service = subprocess.Popen([program, "--tls", os.path.join(certs, "link.pem"), os.path.join(certs, "link.key"),
                                "--scenario", scenario, "--exit-after", "500"],
                               stdout=subprocess.PIPE, text=True)
    line = service.stdout.readline().strip()
    if not line.startswith("listening on "):
        service.kill()
        raise RuntimeError(f"the fake link service did not start: {line!r}")
    return service, line[len("listening on "):]


def selftest_env(work, certs, helper_program, scenario):
    env = {k: v for k, v in os.environ.items() if k != "VANTOREL_LINK_ENDPOINT" and k != INSIDE_MARK}
    for name in ("tmp", "home", "data", "config"):
        os.makedirs(os.path.join(work, name), exist_ok=True)
    env.update(TMPDIR=os.path.join(work, "tmp"), HOME=os.path.join(work, "home"),
               XDG_DATA_HOME=os.path.join(work, "data"), XDG_CONFIG_HOME=os.path.join(work, "config"),
               SSL_CERT_FILE=os.path.join(certs, "ca.pem"))
    if scenario is not None:
        env["PATH"] = os.path.dirname(helper_program) + os.pathsep + env.get("PATH", "")
        env.update(FAKE_CLOUDFLARED_SCENARIO=scenario, FAKE_CLOUDFLARED_HOST=FAKE_HOST,
                   FAKE_CLOUDFLARED_TLS_CERT=os.path.join(certs, "tunnel.pem"),
                   FAKE_CLOUDFLARED_TLS_KEY=os.path.join(certs, "tunnel.key"), FAKE_CLOUDFLARED_PERIOD_MS="200")
    return env


def check_report(report, exit_code, case):
    """The list of what is wrong; empty when the report and exit code are as the case expects."""
    names = [s["name"] for s in report["stages"]]
    failed = [s["name"] for s in report["stages"] if not s["ok"]]
    problems = []

    def expect(cond, what):
        if not cond:
            problems.append(what)

    stages = {s["name"]: s for s in report["stages"]}
    if case["check"] == "all_pass":
        expect(exit_code == 0, f"exit code {exit_code}, expected 0")
        expect(names == ALL_STAGES, f"stages {names}")
        expect(not failed and report["ok"], f"failed stages {failed}")
        expect(report["qr"] is True and report["error"] is None, "qr true and no error")
        lan = stages.get("lan.address", {}).get("detail", "")
        lan_pattern = rf"http://{re.escape(LAN_ADDRESS)}:\d+/ reached from the LAN interface"
        expect(re.fullmatch(lan_pattern, lan) is not None, f"lan detail {lan!r}")
        expect(stages.get("public.listing", {}).get("detail", "").startswith("attempt "), "public.listing detail")
        expect(f" -> https://{FAKE_HOST}/" in stages.get("stable.register", {}).get("detail", ""), "register detail")
    elif case["check"] == "register_fails":
        expect(exit_code == 1, f"exit code {exit_code}, expected 1")
        expect(names == ALL_STAGES[:-1], f"stages {names}")
        expect(failed == ["stable.register"], f"failed stages {failed}")
        register = stages.get("stable.register", {})
        detail = register.get("detail", "")
        expect(register.get("status") is None, "stable.register has no status")
        expect(detail == case.get("detail", detail) and detail.startswith(case.get("detail_prefix", "")),
               f"stable.register detail {detail!r}")
    elif case["check"] == "no_helper":
        expect(exit_code == 1, f"exit code {exit_code}, expected 1")
        expect(names == LOCAL_STAGES + ["lan.address"] and not failed, f"stages {names}, failed {failed}")
        expect(report["error"] == "bundled cloudflared not found", f"error {report['error']!r}")
        expect(report["qr"] is False, "qr false")
    return problems


def run_case(vantorel, helper_program, link_program, case_name):
    case = CASES[case_name]
    for tool in ("ip", "openssl", "mount"):
        if shutil.which(tool) is None:
            print(f"skipped: the {tool} tool is missing")
            return SKIP
    work = tempfile.mkdtemp(prefix="vt-netns-")
    service = None
    try:
        if not set_up_network():
            print("skipped: this kernel makes neither veth pairs nor dummy links, so there is no LAN interface")
            return SKIP
        mount_private_hosts(work)
        certs = os.path.join(work, "certs")
        os.makedirs(certs)
        make_certificates(certs)
        service, endpoint = start_link_service(link_program, certs, case["link"])
        report_path = os.path.join(work, "out", "report.json")
        command = [vantorel, "--selftest", os.path.join(work, "share"), "--lan", "--stable-link",
                   "--stable-endpoint", endpoint, "--report", report_path]
        env = selftest_env(work, certs, helper_program, case["helper"])
        done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=420)
        if not os.path.exists(report_path):
            print(f"FAILED: no report; exit code {done.returncode}\nstdout: {done.stdout}\nstderr: {done.stderr[-4000:]}")
            return 1
        with open(report_path, encoding="utf-8") as f:
            report = json.load(f)
        problems = check_report(report, done.returncode, case)
        if problems:
            print("\n".join(["FAILED:"] + problems + ["stdout:", done.stdout, "stderr:", done.stderr[-4000:],
                                                      "report:", json.dumps(report, ensure_ascii=False, indent=2)]))
            return 1
        print(f"{case_name}: {len(report['stages'])} stages as expected, exit code {done.returncode}")
        return 0
    except subprocess.CalledProcessError as e:
        print(f"FAILED: {' '.join(e.cmd)} exited with {e.returncode}: {(e.stderr or b'').decode(errors='replace')}")
        return 1
    finally:
        if service is not None:
            service.kill()
            service.wait()
        shutil.rmtree(work, ignore_errors=True)


def main():
    if len(sys.argv) != 5 or sys.argv[4] not in CASES:
        print(f"usage: {sys.argv[0]} VANTOREL FAKE_CLOUDFLARED FAKE_LINK_SERVICE {{{'|'.join(CASES)}}}")
        return 2
    if os.environ.get(INSIDE_MARK) != "1":
        return enter_namespace()
    return run_case(*sys.argv[1:])


if __name__ == "__main__":
    sys.exit(main())
