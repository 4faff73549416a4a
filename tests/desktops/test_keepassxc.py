"""KeePassXC as the Secret Service: the registration stores the device token in its database,
and a panic sends with the token read back from it.

Run:  ORVALIA_BUILD_DIR=build/dev /usr/bin/python3 -m unittest tests/desktops/test_keepassxc.py
"""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import desktops as d  # noqa: E402
from desktops import harness, s  # noqa: E402


class KeePassXCTest(s.ServiceScenario):
    SERVICE_LOG = "service-keepassxc.log"

    def test_register_stores_the_token_in_keepassxc_and_a_panic_uses_it(self):
        with d.RealDesktop("keepassxc", keyring=False) as desktop:
            s.start_accessibility(desktop)
            database = d.start_keepassxc(desktop)
            program = desktop.start()
            window = desktop.wait_window_visible(20)
            page = s.Page(desktop)
            page.wait_view("register")
            s.type_text(desktop, window, s.CODE)
            s.press_key(desktop, window, "Return")
            page.wait_text(f"Equipo registrado: {s.NOMBRE}")

            token = harness.wait_until(desktop.secret_lookup, 10, what="the token in KeePassXC")
            self.assertEqual(s.jwt_payload(token)["sub"], "cuenta-101")
            # Written to the database file itself, not only held by the running service.
            harness.wait_until(lambda: token in d.keepassxc_export(desktop, database), 10,
                               what="the token in KeePassXC's database file")

            s.press_shortcut(desktop)
            [panic] = self.control.wait_requests(1, method="POST", path=s.PANIC_PATH,
                                                 timeout_s=20)
            self.assertEqual(panic["headers"].get("authorization"), f"Bearer {token}")
            self.assertTrue(program.alive())


if __name__ == "__main__":
    unittest.main(verbosity=2)
