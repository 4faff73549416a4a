"""The tray icon in real tray hosts: xfce4-panel's systray and lxqt-panel, clicked with the mouse
and driven with the keyboard as a person would, the icon found on screen by its colour.

xfce4-panel never reports the menu's opening or closing; lxqt-panel reports its closing before
the click on an item, and calls Activate on a left click whatever ItemIsMenu says.

Run:  ORVALIA_BUILD_DIR=build/dev /usr/bin/python3 -m unittest tests/desktops/test_trays.py
"""

import os
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import desktops as d  # noqa: E402
from desktops import harness, s  # noqa: E402

# Items below the top of the menu, as Down presses: "Cancelar pánico", "Ajustes", "Salir" (the
# keyboard passes over the separator).
CANCEL, SETTINGS, QUIT = 1, 2, 3


class TrayHostTest(s.ServiceScenario):
    SERVICE_LOG = "service-trays.log"

    def test_xfce_panel_icon_menu_settings_cancel_restart_and_quit(self):
        with d.RealDesktop("xfce-tray") as desktop:
            s.start_accessibility(desktop)
            panel = d.start_xfce_panel(desktop)
            token = s.make_registered(desktop, self.svc)
            program = desktop.start("--hidden")
            s.wait_core_ready(program)
            x, y = d.wait_icon_drawn(desktop)

            d.open_menu(desktop, x, y)
            d.choose(desktop, SETTINGS)
            desktop.wait_window_visible(15)
            page = s.Page(desktop)
            page.wait_view("settings")

            s.press_shortcut(desktop)
            [panic] = self.control.wait_requests(1, method="POST", path=s.PANIC_PATH,
                                                 timeout_s=20)
            self.assertEqual(panic["headers"].get("authorization"), f"Bearer {token}")
            d.open_menu(desktop, x, y)
            d.choose(desktop, CANCEL)
            cancels = harness.wait_until(
                lambda: [r for r in self.control.requests_log(method="POST")
                         if r["path"].endswith("/cancelar")], 20,
                what="the cancel at the service")
            self.assertEqual(cancels[0]["status"], 204)

            # The panel restarts: the icon comes back without the program doing anything.
            desktop.run_tool(["/usr/bin/xfce4-panel", "--quit"])
            harness.wait_until(lambda: panel.poll() is not None, 15, what="the panel to quit")
            harness.wait_until(lambda: d.red_pixels(desktop, "gone")[0] == 0, 10,
                               what="the icon to leave with the panel")
            d.start_xfce_panel(desktop)
            x, y = d.wait_icon_drawn(desktop)

            d.open_menu(desktop, x, y)
            d.choose(desktop, QUIT)
            self.assertEqual(program.wait(15), 0)

    def test_lxqt_panel_left_click_shows_the_window_and_right_click_opens_the_menu(self):
        with d.RealDesktop("lxqt-tray") as desktop:
            s.start_accessibility(desktop)
            d.start_lxqt_panel(desktop)
            s.make_registered(desktop, self.svc)
            program = desktop.start("--hidden")
            s.wait_core_ready(program)
            x, y = d.wait_icon_drawn(desktop)

            # lxqt-panel calls Activate on a left click: the window comes up on its main view.
            d.click(desktop, x, y)
            window = desktop.wait_window_visible(15)
            page = s.Page(desktop)
            page.wait_view("main")
            desktop.close_window(window)
            desktop.wait_window_hidden(15)

            d.open_menu(desktop, x, y, button=3)
            d.choose(desktop, SETTINGS)
            desktop.wait_window_visible(15)
            page.wait_view("settings")

            d.open_menu(desktop, x, y, button=3)
            d.choose(desktop, QUIT)
            self.assertEqual(program.wait(15), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
