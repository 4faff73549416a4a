"""The panic shortcut in the real program: key press to request to notification.

Run with /usr/bin/python3 (the harness needs the system's gi and dbus modules):
    ORVALIA_BUILD_DIR=build/dev /usr/bin/python3 -m unittest tests/e2e/test_panic.py -v

The local monitoring service is started on the origin the build under test was configured with
(ORVALIA_SERVICE_ORIGIN / ORVALIA_TLS_CA_FILE in its CMakeCache.txt), with its state folder next
to that CA file, so the build trusts the CA the service makes.
"""

import ctypes
import os
import re
import subprocess
import sys
import time
import unittest
from urllib.parse import urlsplit

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "monitoring-service"))

import harness  # noqa: E402
from control import start_service  # noqa: E402

PANIC_PATH = "/desktop/panico"
ACCOUNT_CODE = "KTRM204-7"
SHORTCUT_KEYS = "ctrl+alt+p"
DEBOUNCE_MS = 2000


def build_settings(build_dir=None):
    """(origin, CA file) the build was configured with."""
    cache = os.path.join(build_dir or harness.BUILD_DIR, "CMakeCache.txt")
    values = {}
    with open(cache, encoding="utf-8") as f:
        for line in f:
            m = re.match(r"^(ORVALIA_SERVICE_ORIGIN|ORVALIA_TLS_CA_FILE):[A-Z]+=(.*)$", line.strip())
            if m:
                values[m.group(1)] = m.group(2)
    origin = values.get("ORVALIA_SERVICE_ORIGIN", "")
    ca = values.get("ORVALIA_TLS_CA_FILE", "")
    parts = urlsplit(origin)
    if parts.hostname != "127.0.0.1" or not parts.port or not ca:
        raise harness.HarnessError(
            f"{cache}: the build must point at a local service (origin {origin!r}, CA {ca!r})")
    return origin, ca


def start_local_service(log_path):
    """The monitoring service on the port and with the CA the build under test expects."""
    origin, ca = build_settings()
    state_dir = os.path.dirname(ca)
    os.makedirs(state_dir, exist_ok=True)
    return start_service(state_dir, port=urlsplit(origin).port, stderr_path=log_path)


def registered_desktop(service, name):
    """A fresh session whose keyring holds a valid device token; answers (desktop, token)."""
    desktop = harness.Desktop(name)
    try:
        token = service.control.mint_token(ACCOUNT_CODE)["token"]
        desktop.secret_store(harness.TOKEN_ATTRIBUTES, token)
    except BaseException:
        desktop.close()
        raise
    return desktop, token


def wait_core_ready(desktop, program, timeout=30.0):
    """Waits until the core has gone through its start (shortcut registered or refused)."""
    harness.wait_until(
        lambda: "[shortcut] registrado" in program.output()
        or "[shortcut] NO se pudo registrar" in program.output()
        or not program.alive(),
        timeout, what="the core to register its shortcut")
    if not program.alive():
        raise harness.HarnessError(f"red-orvalia ended early:\n{program.output()}")


def press_shortcut(desktop, keys=SHORTCUT_KEYS):
    result = desktop.run_tool(["xdotool", "key", keys])
    if result.returncode != 0:
        raise harness.HarnessError(f"xdotool failed: {result.stderr.strip()}")


class KeyGrabber:
    """Another X client holding a passive grab of Control+Alt+<key> on the root window."""

    SCRIPT = r"""
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XKeysymToKeycode.restype = ctypes.c_ubyte
x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int,
                       ctypes.c_int, ctypes.c_int]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
dpy = x.XOpenDisplay(None)
if not dpy:
    sys.exit(1)
code = x.XKeysymToKeycode(dpy, int(sys.argv[1], 16))
CONTROL, MOD1, LOCK, MOD2 = 4, 8, 2, 16
for extra in (0, LOCK, MOD2, LOCK | MOD2):
    x.XGrabKey(dpy, code, CONTROL | MOD1 | extra, x.XDefaultRootWindow(dpy), 0, 1, 1)
x.XSync(dpy, 0)
print("grabbed", flush=True)
sys.stdin.read()
"""

    def __init__(self, desktop, keysym=0x70):  # XK_p
        self.process = subprocess.Popen(
            [sys.executable, "-c", self.SCRIPT, hex(keysym)], env=desktop.env,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline().strip()
        if line != "grabbed":
            self.close()
            raise harness.HarnessError("the key grabber could not grab the key")

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()


class PanicShortcutTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(harness.ARTIFACTS_DIR, exist_ok=True)
        cls.service = start_local_service(os.path.join(harness.ARTIFACTS_DIR, "service-panic.log"))

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()

    def setUp(self):
        self.service.control.reset()
        self.desktop, self.token = registered_desktop(self.service, "panic")
        self.addCleanup(self.desktop.close)

    def notification_titles(self):
        return [n["title"] for n in self.desktop.notifications()]

    def test_hidden_start_then_shortcut_sends_one_panic_and_debounces(self):
        program = self.desktop.start("--hidden")
        wait_core_ready(self.desktop, program)
        self.assertIn("[shortcut] registrado: Control+Alt+P", program.output())
        self.assertFalse(self.desktop.window_visible(), "a registered hidden start shows no window")

        press_shortcut(self.desktop)
        first_press = time.monotonic()
        time.sleep(0.5)
        press_shortcut(self.desktop)  # within the 2 s after the first
        self.assertLess(time.monotonic() - first_press, DEBOUNCE_MS / 1000)

        panics = self.service.control.wait_requests(1, method="POST", path=PANIC_PATH, timeout_s=20)
        self.assertEqual(len(panics), 1, "the first press sends the panic")
        panic = panics[0]
        self.assertEqual(panic["headers"].get("authorization"), f"Bearer {self.token}")
        self.assertEqual(panic["body"], "{}", "no location service here: no position")
        self.assertEqual(panic["status"], 200)

        harness.wait_until(lambda: "Pánico enviado" in self.notification_titles(), 10,
                           what='the notification "Pánico enviado"')
        sent = [n for n in self.desktop.notifications() if n["title"] == "Pánico enviado"]
        self.assertEqual(sent[0]["body"], "Tu aviso fue enviado (sin ubicación).")

        # Well past the debounce window and any retry: still exactly one request.
        time.sleep(max(0.0, first_press + DEBOUNCE_MS / 1000 + 1.0 - time.monotonic()))
        self.assertEqual(len(self.service.control.requests_log(method="POST", path=PANIC_PATH)), 1)
        self.assertEqual(self.notification_titles().count("Pánico enviado"), 1)
        self.assertFalse(self.desktop.window_visible())
        self.assertNotIn(self.token, program.output())

    def test_shortcut_held_by_another_client_opens_the_settings_with_the_error(self):
        grabber = KeyGrabber(self.desktop)
        self.addCleanup(grabber.close)
        program = self.desktop.start("--hidden")
        wait_core_ready(self.desktop, program)
        self.assertIn("[shortcut] NO se pudo registrar Control+Alt+P:", program.output())

        self.desktop.wait_window_visible(15)
        harness.wait_until(lambda: "No se pudo registrar el atajo" in self.notification_titles(),
                           10, what='the notification "No se pudo registrar el atajo"')
        failure = [n for n in self.desktop.notifications()
                   if n["title"] == "No se pudo registrar el atajo"][0]
        self.assertEqual(failure["body"],
                         "No se pudo registrar el atajo Control+Alt+P: probablemente otra "
                         "aplicación ya lo usa. Elige otra combinación.")
        time.sleep(2)  # let the page draw the view it was pushed
        self.desktop.screenshot("panic-shortcut-taken")

        # The other program gets the key; we send nothing.
        press_shortcut(self.desktop)
        time.sleep(1.5)
        self.assertEqual(self.service.control.requests_log(method="POST", path=PANIC_PATH), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
