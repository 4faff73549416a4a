"""The program while it sits in the tray: the page and the web engine exist only while the window
is used, go once it has stayed hidden for a minute, and come back with the current state.

Run with /usr/bin/python3 (see tests/e2e/run).
"""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import harness  # noqa: E402
import scenario_support as s  # noqa: E402

RELEASE_S = 60
SENT_TEXT = "Tu aviso fue enviado (sin ubicación)."


class Resident(s.ServiceScenario):
    SERVICE_LOG = "resident-service.log"

    def show_by_second_start(self, desktop):
        self.assertEqual(desktop.start(name="second-start").wait(15), 0)
        return desktop.wait_window_visible()

    def test_page_released_after_a_minute_hidden_and_rebuilt_with_the_current_state(self):
        with s.session("resident") as desktop:
            _, program = self.start_registered_hidden(desktop)
            self.assertEqual(program.processes(), [(program.pid, "red-orvalia")],
                             "hidden since the start: no window process, no web engine")

            window = self.show_by_second_start(desktop)
            page = s.Page(desktop)
            page.wait_view("main")
            self.assertTrue(program.web_processes())
            desktop.close_window(window)
            desktop.wait_window_hidden()

            # Released a minute after hiding, not before.
            harness.wait_until(lambda: len(program.processes()) == 1, RELEASE_S + 15, interval=1,
                               what="the window process to end")
            self.assertIn(f"window hidden for {RELEASE_S} s", program.output())

            # The panic path needs no page.
            s.press_shortcut(desktop)
            s.wait_notification(desktop, "Pánico enviado")
            self.assertEqual(len(program.processes()), 1)

            # A new page shows what happened while there was none.
            self.show_by_second_start(desktop)
            page.wait_text(SENT_TEXT)
            self.assertTrue(program.web_processes())
            self.assertTrue(program.alive())


if __name__ == "__main__":
    unittest.main(verbosity=2)
