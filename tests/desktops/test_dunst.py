"""Notifications on dunst, the real notification server: a panic's confirmation reaches it with
the program's icon, which dunst finds (the icon path in its history), and a service text with
markup in it is drawn as written (dunst reads bodies as markup).

Run:  ORVALIA_BUILD_DIR=build/dev /usr/bin/python3 -m unittest tests/desktops/test_dunst.py
"""

import filecmp
import json
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import desktops as d  # noqa: E402
from desktops import harness, s  # noqa: E402

ICON = os.path.join(harness.SOURCE_DIR, "icons", "icon.png")
MARKUP = 'Ya hay uno de <b>Ana</b> & Co <a href="https://elsewhere.invalid/">ver</a> <img src="x"/>'


def dunstctl(desktop, *args):
    result = subprocess.run([d.need("/usr/bin/dunstctl"), *args], env=desktop.env,
                            capture_output=True, text=True, timeout=20)
    if result.returncode != 0:
        raise harness.HarnessError(f"dunstctl {' '.join(args)} failed: {result.stderr.strip()}")
    return result.stdout


def history(desktop):
    """The notifications dunst has closed, newest first, as {field: value}."""
    entries = json.loads(dunstctl(desktop, "history"))["data"][0]
    return [{key: value["data"] for key, value in entry.items()} for entry in entries]


class DunstNotificationTest(s.ServiceScenario):
    SERVICE_LOG = "service-dunst.log"

    def test_the_panic_notification_carries_the_program_icon(self):
        with d.RealDesktop("dunst") as desktop:
            d.start_dunst(desktop)
            s.make_registered(desktop, self.svc)
            program = desktop.start("--hidden")
            s.wait_core_ready(program)
            s.wait_startup_check(self.svc)
            s.press_shortcut(desktop)
            self.control.wait_requests(1, method="POST", path=s.PANIC_PATH, timeout_s=20)
            harness.wait_until(lambda: int(dunstctl(desktop, "count", "displayed")) >= 1, 15,
                               what="a notification on dunst")
            dunstctl(desktop, "close-all")
            shown = harness.wait_until(lambda: history(desktop), 10, what="dunst's history")
            self.assertEqual(shown[0]["summary"], "Pánico enviado")
            self.assertEqual(shown[0]["appname"], "RED Orvalia")
            # The file dunst loaded is the program's icon (the build keeps a copy beside it).
            self.assertTrue(filecmp.cmp(shown[0]["icon_path"], ICON, shallow=False), shown[0])
            desktop.screenshot("dunst")

    def test_a_service_text_with_markup_is_drawn_as_written(self):
        import gi
        gi.require_version("Pango", "1.0")
        from gi.repository import Pango

        with d.RealDesktop("dunst-markup") as desktop:
            d.start_dunst(desktop)
            s.make_registered(desktop, self.svc)
            program = desktop.start("--hidden")
            s.wait_core_ready(program)
            s.wait_startup_check(self.svc)
            self.control.script_next({"status": 409, "body": {"message": MARKUP}}, times=1,
                                     method="POST", path=s.PANIC_PATH)
            s.press_shortcut(desktop)
            harness.wait_until(lambda: int(dunstctl(desktop, "count", "displayed")) >= 1, 15,
                               what="a notification on dunst")
            dunstctl(desktop, "close-all")
            [shown] = harness.wait_until(lambda: history(desktop), 10, what="dunst's history")
            # The text Pango draws from dunst's message ("<b>summary</b>\nbody" by default).
            _, _, drawn, _ = Pango.parse_markup(shown["message"], -1, "\0")
            self.assertEqual(drawn, f"Ya hay un pánico activo\n{MARKUP}", shown)


if __name__ == "__main__":
    unittest.main(verbosity=2)
