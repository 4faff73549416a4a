"""The installed package at work: /usr/bin/red-orvalia, as apt-get installed it, started hidden on
a registered device, sends exactly one panic for one press of the shortcut, opens its window from
the installed window process and quits from the tray. Then an upgrade under the running program
(dpkg -i of this package with its version raised): "Ajustes" still shows the page, the shortcut
still sends, and the next start is the new version.

The release build talks to https://servicio.redorvalia.app and trusts the system CA store only, so
this runs in a network and mount namespace of its own (tests/deb/run starts it with
`unshare --net --mount`): a bind-mounted /etc/hosts maps the production host name to 127.0.0.1,
the local service listens on port 443 with a certificate for that name, and a bind-mounted system
CA bundle holds its test CA as well. The package's TLS checks run unchanged.

Run with /usr/bin/python3 as root; it refuses to run in the machine's own namespaces.
"""

import http.client
import json
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
os.environ.setdefault("ORVALIA_PROGRAM", "/usr/bin/red-orvalia")
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

import harness  # noqa: E402
import scenario_support as s  # noqa: E402
import test_location as location  # noqa: E402

PRODUCTION_HOST = "servicio.redorvalia.app"
CA_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
WINDOW_PROGRAM = "/usr/libexec/red-orvalia/red-orvalia-window"
PACKAGE = os.environ.get("ORVALIA_DEB", "")
REPLACED_LINE = (f"the window program {WINDOW_PROGRAM} was replaced since this program started "
                 "(a package upgrade): starting the one of version {version} opened at start-up")


def window_executables(program):
    """What the program's window processes run, as the kernel names it."""
    return [os.readlink(f"/proc/{pid}/exe") for pid, comm in program.processes()
            if comm == harness.WINDOW_COMMAND]


def raised_package(deb, folder):
    """The same package as the next version: its control file and the program's version texts
    (the start-up log line, the user agent) raised, the file sums made again."""
    version = subprocess.run(["dpkg-deb", "-f", deb, "Version"], capture_output=True, text=True,
                             check=True).stdout.strip()
    parts = version.split(".")
    raised = ".".join(parts[:-1] + [str(int(parts[-1]) + 1)])
    if len(raised) != len(version):
        raise harness.HarnessError(f"{version} and {raised} differ in length")
    tree = os.path.join(folder, "tree")
    subprocess.run(["dpkg-deb", "-R", deb, tree], check=True)
    path = os.path.join(tree, "usr/bin/red-orvalia")
    with open(path, "rb") as f:
        data = f.read()
    if version.encode() not in data:
        raise harness.HarnessError(f"no version text in {path}")
    with open(path, "wb") as f:
        f.write(data.replace(version.encode(), raised.encode()))
    control = os.path.join(tree, "DEBIAN", "control")
    with open(control, encoding="utf-8") as f:
        text = f.read().replace(f"Version: {version}\n", f"Version: {raised}\n")
    with open(control, "w", encoding="utf-8") as f:
        f.write(text)
    sums = subprocess.run("find usr -type f -print0 | sort -z | xargs -0 md5sum", shell=True,
                          cwd=tree, capture_output=True, text=True, check=True).stdout
    with open(os.path.join(tree, "DEBIAN", "md5sums"), "w") as f:
        f.write(sums)
    out = os.path.join(folder, f"red-orvalia_{raised}_amd64.deb")
    subprocess.run(["dpkg-deb", "--root-owner-group", "-b", tree, out], check=True,
                   capture_output=True)
    return version, raised, out


def in_own_namespaces():
    """Whether unshare gave this process a network and mount namespace of its own (its parent,
    the shell that ran unshare, is still in the machine's)."""
    parent = os.getppid()
    return all(os.readlink(f"/proc/self/ns/{kind}") != os.readlink(f"/proc/{parent}/ns/{kind}")
               for kind in ("net", "mnt"))


def bind_mount(source, target):
    subprocess.run(["mount", "--bind", source, target], check=True)


class InstalledPackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0 or not in_own_namespaces():
            raise harness.HarnessError("needs root in a namespace of its own: run tests/deb/run")
        cls.root = tempfile.mkdtemp(prefix="odeb-")
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        # GLib resolves IPv4 and IPv6 apart, with AI_ADDRCONFIG: glibc answers an IPv4 lookup only
        # on a machine with an IPv4 address other than 127.0.0.1, as any machine on a network has.
        subprocess.run(["ip", "addr", "add", "127.0.0.2/8", "dev", "lo"], check=True)
        os.makedirs(harness.ARTIFACTS_DIR, exist_ok=True)
        cls.svc = s.start_service(os.path.join(cls.root, "service"), port=443,
                                  extra_args=["--host-name", PRODUCTION_HOST],
                                  stderr_path=os.path.join(harness.ARTIFACTS_DIR, "service.log"),
                                  python="/usr/bin/python3")
        hosts = os.path.join(cls.root, "hosts")
        with open(hosts, "w") as f:
            f.write(f"127.0.0.1 localhost\n::1 localhost\n127.0.0.1 {PRODUCTION_HOST}\n")
        bundle = os.path.join(cls.root, "ca-certificates.crt")
        with open(bundle, "wb") as out:
            for part in (CA_BUNDLE, cls.svc.ca):
                with open(part, "rb") as f:
                    out.write(f.read().rstrip(b"\n") + b"\n")
        bind_mount(hosts, "/etc/hosts")
        bind_mount(bundle, CA_BUNDLE)
        # The set-up itself: the production origin now reaches the local service through the
        # system trust, as any TLS client on this machine sees it.
        conn = http.client.HTTPSConnection(PRODUCTION_HOST, 443, timeout=10,
                                           context=ssl.create_default_context(cafile=CA_BUNDLE))
        conn.request("GET", "/QuimbalRedOrvA/api/mobile/estado")
        status = conn.getresponse().status
        conn.close()
        if status != 401:
            raise harness.HarnessError(f"the stand-in of {PRODUCTION_HOST} answered {status}")
        cls.svc.control.clear_log()

    @classmethod
    def tearDownClass(cls):
        cls.svc.stop()
        shutil.rmtree(cls.root, ignore_errors=True)

    def test_hidden_start_shortcut_panic_window_and_quit(self):
        geoclue = location.SystemBus(mode="fix")
        try:
            with s.session("deb", accessibility=False,
                           env={"DBUS_SYSTEM_BUS_ADDRESS": geoclue.address}) as desktop:
                self.run_installed(desktop, geoclue)
        finally:
            geoclue.close()

    def test_upgrade_under_the_running_program_keeps_it_working(self):
        if not PACKAGE:
            raise harness.HarnessError("ORVALIA_DEB names no package: run tests/deb/run")
        version, raised, upgrade = raised_package(PACKAGE, self.root)
        self.svc.control.reset()  # no active panic left by another test
        geoclue = location.SystemBus(mode="fix")
        try:
            with s.session("deb-upgrade", env={"DBUS_SYSTEM_BUS_ADDRESS": geoclue.address}) \
                    as desktop:
                token = s.make_registered(desktop, self.svc)
                program = desktop.start("--hidden")
                s.wait_core_ready(program)
                self.assertIn(f"RED Orvalia {version} starting", program.output())

                installed = subprocess.run(["dpkg", "-i", upgrade], capture_output=True,
                                           text=True, env={**os.environ,
                                                           "DEBIAN_FRONTEND": "noninteractive"})
                self.assertEqual(installed.returncode, 0, installed.stderr)
                now = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "red-orvalia"],
                                     capture_output=True, text=True).stdout
                self.assertEqual(now, raised, "the raised version is installed")
                self.assertTrue(program.alive(), "the running program goes on")

                desktop.click_tray("Ajustes")
                desktop.wait_window_visible(30)
                s.Page(desktop).wait_view("settings", timeout=30)
                self.assertIn(REPLACED_LINE.format(version=version), program.output())
                self.assertEqual(window_executables(program), [f"{WINDOW_PROGRAM} (deleted)"],
                                 "the window program of the running version, replaced on disk")

                self.svc.control.clear_log()
                s.press_shortcut(desktop)
                s.wait_notification(desktop, "Pánico enviado", 20)
                panics = self.svc.control.requests_log(method="POST", path=s.PANIC_PATH)
                self.assertEqual([(p["status"], p["headers"].get("authorization"))
                                  for p in panics], [(200, f"Bearer {token}")])

                desktop.click_tray("Salir")
                self.assertEqual(program.wait(20), 0)
                # The next start is the new version, with its own window program.
                again = desktop.start("--hidden", name="after-upgrade")
                s.wait_core_ready(again)
                self.assertIn(f"RED Orvalia {raised} starting", again.output())
                desktop.click_tray("Ajustes")
                desktop.wait_window_visible(30)
                s.Page(desktop).wait_view("settings", timeout=30)
                self.assertNotIn("was replaced since this program started", again.output())
                self.assertEqual(window_executables(again), [WINDOW_PROGRAM])
                desktop.click_tray("Salir")
                self.assertEqual(again.wait(20), 0)
        finally:
            geoclue.close()

    def run_installed(self, desktop, geoclue):
        token = s.make_registered(desktop, self.svc)
        program = desktop.start("--hidden")
        s.wait_core_ready(program)
        self.assertIn("[shortcut] registrado: Control+Alt+P", program.output())
        checks = s.wait_startup_check(self.svc)
        self.assertEqual(checks[0]["status"], 200)
        self.assertEqual(checks[0]["headers"].get("host"), PRODUCTION_HOST)
        self.assertFalse(desktop.window_visible(), "a registered hidden start shows no window")

        s.press_shortcut(desktop)
        sent = s.wait_notification(desktop, "Pánico enviado", 20)
        self.assertEqual(sent[0]["body"], "Tu aviso fue enviado con tu ubicación.")
        time.sleep(1.0)  # a second request would be on its way by now
        panics = self.svc.control.requests_log(method="POST", path=s.PANIC_PATH)
        self.assertEqual(len(panics), 1, "one press, one panic")
        self.assertEqual(panics[0]["status"], 200)
        self.assertEqual(panics[0]["headers"].get("host"), PRODUCTION_HOST)
        self.assertEqual(panics[0]["headers"].get("authorization"), f"Bearer {token}")
        body = json.loads(panics[0]["body"])
        self.assertEqual((body["lat"], body["lng"]), (location.FIX["lat"], location.FIX["lng"]))
        self.assertIn({"event": "set", "name": "DesktopId", "value": s.APP_ID},
                      geoclue.recorded(), "GeoClue is told the installed desktop entry's id")

        with open(s.autostart_path(desktop), encoding="utf-8") as f:
            exec_lines = [line for line in f.read().splitlines() if line.startswith("Exec=")]
        self.assertEqual(exec_lines, [f"Exec={harness.PROGRAM} --hidden"])

        second = desktop.start(name="second-start")
        self.assertEqual(second.wait(15), 0)
        desktop.wait_window_visible(30)
        executables = {os.readlink(f"/proc/{pid}/exe") for pid, _ in program.processes()}
        self.assertIn(WINDOW_PROGRAM, executables)

        desktop.click_tray("Salir")
        self.assertEqual(program.wait(20), 0)
        self.assertNotIn(token, program.output())


if __name__ == "__main__":
    unittest.main(verbosity=2)
