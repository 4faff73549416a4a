"""The panic shortcut on KDE's Wayland session: KWin on a virtual output, its kglobalaccel, and
the desktop portal with KDE's backend, all real. Keys are pressed into KWin through its
fake-input protocol, as a keyboard would press them.

Run:  ORVALIA_BUILD_DIR=build/dev /usr/bin/python3 -m unittest tests/desktops/test_kde_wayland.py
"""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import desktops as d  # noqa: E402
from desktops import harness, s  # noqa: E402


MOVED_TEXT = ("El escritorio asignó Control + Alt + M al atajo de pánico en lugar de Control + "
              "Alt + P; cámbialo en la configuración de atajos del escritorio.")


class KdeWaylandShortcutTest(s.ServiceScenario):
    SERVICE_LOG = "service-kde-wayland.log"

    def panics(self):
        return self.control.requests_log(method="POST", path=s.PANIC_PATH)

    def press_and_count(self, desktop, codes, expected):
        """Presses the keys once; waits for `expected` panics in all, then checks none follows."""
        d.press_keys(desktop, *codes)
        if len(self.panics()) < expected:
            self.control.wait_requests(expected, method="POST", path=s.PANIC_PATH, timeout_s=20)
        # A press logs at once and the request follows within the retry-free path's time.
        harness.stays(lambda: len(self.panics()) == expected, 2.5,
                      what=f"{expected} panic(s) after the keys {codes}")

    def test_the_shortcut_binds_sends_once_and_a_changed_one_holds_after_a_restart(self):
        desktop = d.RealDesktop("kde-wayland")
        with desktop:
            s.start_accessibility(desktop)
            d.start_kwin_wayland(desktop)
            s.make_registered(desktop, self.svc)
            program = desktop.start()
            s.wait_core_ready(program)
            self.assertIn("[shortcut] registrado: Control+Alt+P", program.output())
            self.assertIn("bound by CreateSession (trigger: Ctrl+Alt+P)", program.output())
            s.wait_startup_check(self.svc)

            self.press_and_count(desktop, (d.KEY_CTRL, d.KEY_ALT, d.KEY_P), 1)

            # The user picks another combination in the settings.
            window = desktop.wait_window_visible(15)
            page = s.Page(desktop)
            page.wait_view("main")
            desktop.xdotool("windowfocus", "--sync", str(window))
            page.press("Ajustes")
            page.wait_view("settings")
            page.press("Control + Alt + P")
            page.wait_text("Pulsa la nueva combinación… (Esc cancela)")
            s.press_key(desktop, window, "ctrl+shift+F9")
            page.wait_text("Control + Shift + F9")
            harness.wait_until(
                lambda: "[shortcut] registrado: Control+Shift+F9" in program.output(), 20,
                what="the new shortcut to be registered")
            program.stop()

            again = desktop.start("--hidden")
            s.wait_core_ready(again)
            self.assertIn("[shortcut] registrado: Control+Shift+F9", again.output())
            self.assertIn("(trigger: Ctrl+Shift+F9)", again.output())
            s.wait_startup_check(self.svc, count=2)
            self.press_and_count(desktop, (d.KEY_CTRL, d.KEY_SHIFT, d.KEY_F9), 2)
            self.press_and_count(desktop, (d.KEY_CTRL, d.KEY_ALT, d.KEY_P), 2)

    def test_a_trigger_changed_in_the_desktop_is_reported_and_is_the_one_that_sends(self):
        desktop = d.RealDesktop("kde-moved")
        with desktop:
            s.start_accessibility(desktop)
            d.start_kwin_wayland(desktop)
            s.make_registered(desktop, self.svc)
            program = desktop.start("--hidden")
            s.wait_core_ready(program)
            self.assertIn("[shortcut] registrado: Control+Alt+P", program.output())
            s.wait_startup_check(self.svc)
            program.stop()
            # What the desktop's shortcut settings do: the stored trigger becomes Control+Alt+M.
            d.set_desktop_trigger(desktop, "panic_control_alt_p", d.QT_CTRL_ALT_M)

            again = desktop.start("--hidden")
            s.wait_core_ready(again)
            self.assertIn("[shortcut] NO se pudo registrar Control+Alt+P:", again.output())
            desktop.wait_window_visible(15)
            page = s.Page(desktop)
            page.wait_view("settings")
            page.wait_text(MOVED_TEXT)
            s.wait_startup_check(self.svc, count=2)
            self.press_and_count(desktop, (d.KEY_CTRL, d.KEY_ALT, d.KEY_M), 1)
            self.press_and_count(desktop, (d.KEY_CTRL, d.KEY_ALT, d.KEY_P), 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
