"""The tray menu's opening starts the window's work: the window process and its page are made out
of sight, "Ajustes" brings them into view, and a menu closed with no choice lets them go after the
hold, as a hide would.

Run with /usr/bin/python3 (see tests/e2e/run).
"""

import os
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import dbus  # noqa: E402

import harness  # noqa: E402
import scenario_support as s  # noqa: E402
from support import xserver  # noqa: E402

HOLD_S = 15
GRACE_S = 5
PREPARED_AND_LET_GO = "window prepared for the tray menu and not shown"


def menu_event(menu, item_id, event):
    menu.Event(item_id, event, dbus.String("", variant_level=1), dbus.UInt32(int(time.time())))


def open_menu(menu):
    """As a tray host pops the menu up: the layout, AboutToShow on the root, its "opened"."""
    menu.GetLayout(0, -1, [])
    menu.AboutToShow(0)
    menu_event(menu, 0, "opened")


def on_screen(desktop):
    """Whether a window of the program is mapped where it can be seen: one mapped far off the
    screen, as the prepared window waits, is not."""
    for window in desktop.windows(visible_only=True):
        info = xserver.window_info(desktop.env, window)
        if info is None:  # gone since the search: not on screen
            continue
        x, y = int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"])
        if x + int(info["Width"]) > 0 and y + int(info["Height"]) > 0:
            return True
    return False


class TrayPrestart(s.ServiceScenario):
    SERVICE_LOG = "tray-prestart-service.log"

    def test_menu_opened_and_closed_then_ajustes_after_an_opening(self):
        with s.session("tray-prestart") as desktop:
            _, program = self.start_registered_hidden(desktop)
            desktop.wait_tray()
            self.assertEqual(len(program.processes()), 1)
            entries, menu = desktop.tray_menu()
            settings = next(e["id"] for e in entries if e["label"] == "Ajustes")

            # Opened and closed with no choice: the page is made, never shown, and goes.
            open_menu(menu)
            harness.wait_until(program.web_processes, 15, what="the page's web process")
            time.sleep(0.7)
            menu_event(menu, 0, "closed")
            closed = time.monotonic()
            while len(program.processes()) > 1:
                self.assertFalse(on_screen(desktop), "the prepared window must stay out of sight")
                self.assertLess(time.monotonic() - closed, HOLD_S + GRACE_S,
                                f"still {program.processes()} after the hold")
                time.sleep(0.5)
            self.assertGreater(time.monotonic() - closed, HOLD_S - 1, "let go before its hold")
            self.assertIn(PREPARED_AND_LET_GO, program.output())

            # Opened again; the host reports the close before the click, as some do.
            open_menu(menu)
            time.sleep(0.7)
            menu_event(menu, 0, "closed")
            menu_event(menu, settings, "clicked")
            harness.wait_until(lambda: on_screen(desktop), 15, what="the window on screen")
            page = s.Page(desktop)
            page.wait_view("settings")
            # Shown, it is no longer held for the menu.
            time.sleep(HOLD_S + 1)
            self.assertTrue(on_screen(desktop))
            self.assertTrue(program.web_processes())
            self.assertEqual(program.output().count(PREPARED_AND_LET_GO), 1)
            self.assertTrue(program.alive())


if __name__ == "__main__":
    unittest.main(verbosity=2)
