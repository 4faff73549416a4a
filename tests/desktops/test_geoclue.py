"""The panic's position from the real GeoClue 2.6, whose GeoIP source asks a loopback location
server (GeoClue 2.6 has no static source), with GeoClue's demo agent allowing the program.

GeoClue runs in a network and mount namespace of its own (a user namespace too when not root).

Run:  ORVALIA_BUILD_DIR=build/dev /usr/bin/python3 -m unittest tests/desktops/test_geoclue.py
"""

import json
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import desktops as d  # noqa: E402
from desktops import harness, s  # noqa: E402


class GeoClueTest(s.ServiceScenario):
    SERVICE_LOG = "service-geoclue.log"

    def test_the_panic_carries_the_position_geoclue_gives(self):
        with d.RealDesktop("geoclue") as desktop:
            d.start_dunst(desktop)
            asked = d.start_geoclue(desktop)
            s.make_registered(desktop, self.svc)
            program = desktop.start("--hidden")
            s.wait_core_ready(program)
            s.wait_startup_check(self.svc)
            s.press_shortcut(desktop)
            [panic] = self.control.wait_requests(1, method="POST", path=s.PANIC_PATH,
                                                 timeout_s=20)
            body = json.loads(panic["body"])
            self.assertEqual((body.get("lat"), body.get("lng")), (d.FIX["lat"], d.FIX["lng"]),
                             panic["body"])
            with open(asked) as f:
                self.assertIn("/v1/geolocate", f.read())


if __name__ == "__main__":
    unittest.main(verbosity=2)
