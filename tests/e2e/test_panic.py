"""The panic shortcut in the real program: key press to request to notification, and a shortcut
that another X client already holds.

Run with /usr/bin/python3 (the harness needs the system's gi and dbus modules):
    ORVALIA_BUILD_DIR=build/dev /usr/bin/python3 -m unittest tests/e2e/test_panic.py -v
"""

import os
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import harness  # noqa: E402
import scenario_support as s  # noqa: E402

DEBOUNCE_MS = 2000
LOCK_MASK, NUM_LOCK_MASK = 2, 16  # Lock and Mod2, where Num Lock sits on a default keymap


def modifier_state(desktop):
    """The X server's modifier and lock state (the mask XQueryPointer reports)."""
    script = (
        "import ctypes\n"
        "x = ctypes.CDLL('libX11.so.6')\n"
        "x.XOpenDisplay.restype = ctypes.c_void_p\n"
        "x.XDefaultRootWindow.restype = ctypes.c_ulong\n"
        "x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]\n"
        "d = x.XOpenDisplay(None)\n"
        "w = ctypes.c_ulong(); i = ctypes.c_int(); m = ctypes.c_uint()\n"
        "x.XQueryPointer(ctypes.c_void_p(d), x.XDefaultRootWindow(d), ctypes.byref(w),"
        " ctypes.byref(w), ctypes.byref(i), ctypes.byref(i), ctypes.byref(i), ctypes.byref(i),"
        " ctypes.byref(m))\n"
        "print(m.value)\n")
    return int(desktop.run_tool([sys.executable, "-c", script]).stdout)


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


class PanicShortcutTest(s.ServiceScenario):
    SERVICE_LOG = "service-panic.log"

    def panics(self):
        return self.svc.control.requests_log(method="POST", path=s.PANIC_PATH)

    def test_hidden_start_then_shortcut_sends_one_panic_and_debounces(self):
        with s.session("panic", accessibility=False) as desktop:
            token = s.make_registered(desktop, self.svc)
            program = desktop.start("--hidden")
            s.wait_core_ready(program)
            self.assertIn("[shortcut] registrado: Control+Alt+P", program.output())
            s.wait_startup_check(self.svc)
            self.assertFalse(desktop.window_visible(), "a registered hidden start shows no window")

            s.press_shortcut(desktop)
            first_press = time.monotonic()
            time.sleep(0.5)
            s.press_shortcut(desktop)  # within the 2 s after the first
            self.assertLess(time.monotonic() - first_press, DEBOUNCE_MS / 1000)

            panics = self.svc.control.wait_requests(1, method="POST", path=s.PANIC_PATH,
                                                    timeout_s=20)
            self.assertEqual(len(panics), 1, "the first press sends the panic")
            self.assertEqual(panics[0]["headers"].get("authorization"), f"Bearer {token}")
            self.assertEqual(panics[0]["body"], "{}", "no location service here: no position")
            self.assertEqual(panics[0]["status"], 200)

            sent = s.wait_notification(desktop, "Pánico enviado", 10)
            self.assertEqual(sent[0]["body"], "Tu aviso fue enviado (sin ubicación).")

            # The second press's outcome is logged: it was taken and dropped, not lost on the way.
            harness.wait_until(lambda: '"kind":"ignored"' in program.output(), 10,
                               what="the second press to be ignored")
            self.assertEqual(len(self.panics()), 1)
            self.assertEqual([n["title"] for n in desktop.notifications()].count("Pánico enviado"),
                             1)
            self.assertFalse(desktop.window_visible())
            self.assertNotIn(token, program.output())

    def test_shortcut_fires_with_caps_lock_and_num_lock_on(self):
        with s.session("locks", accessibility=False) as desktop:
            s.make_registered(desktop, self.svc)
            program = desktop.start("--hidden")
            s.wait_core_ready(program)
            for lock in ("Caps_Lock", "Num_Lock"):
                desktop.xdotool("key", lock)
            self.assertEqual(modifier_state(desktop) & (LOCK_MASK | NUM_LOCK_MASK),
                             LOCK_MASK | NUM_LOCK_MASK, "both locks are on")
            # Not --clearmodifiers: that would switch the locks off for the press.
            result = desktop.run_tool(["xdotool", "key", s.SHORTCUT_KEYS])
            self.assertEqual(result.returncode, 0, result.stderr)
            panics = self.svc.control.wait_requests(1, method="POST", path=s.PANIC_PATH,
                                                    timeout_s=20)
            self.assertEqual(len(panics), 1)

    def test_shortcut_held_by_another_client_opens_the_settings_with_the_error(self):
        error = ("No se pudo registrar el atajo Control+Alt+P: probablemente otra aplicación ya "
                 "lo usa. Elige otra combinación.")
        with s.session("taken") as desktop:
            s.make_registered(desktop, self.svc)
            grabber = KeyGrabber(desktop)
            self.addCleanup(grabber.close)
            program = desktop.start("--hidden")
            s.assert_shortcut_refused(self, desktop, program, error)
            desktop.screenshot("panic-shortcut-taken")

            # The other program gets the key; nothing is sent. No event says "not pressed":
            # the program's own press would log within this settle, as the tests above show.
            s.press_shortcut(desktop)
            harness.stays(lambda: "[panic] atajo pulsado" not in program.output()
                          and not self.panics(), 1.5, what="no press reaching the program")


if __name__ == "__main__":
    unittest.main(verbosity=2)
