"""red-orvalia.exe under Wine with a Geolocator class of our own (tests/geolocator-standin)
registered in the prefix the way the system's classes are: the panic carries its position, and
goes without one when access is denied or the service never answers."""

import json
import os
import re
import time

import harness
from test_program import DEBOUNCE_S, PANIC_PATH, TRAY_CANCEL, ProgramScenario

GEOLOCATOR_KEY = (r"HKLM\Software\Microsoft\WindowsRuntime\ActivatableClassId"
                  r"\Windows.Devices.Geolocation.Geolocator")
STANDIN = os.path.join(os.path.dirname(harness.PROGRAM), "..", "tests",
                       "orvalia-geolocator-standin.dll")
PANIC_BUDGET_S = 3.0
PANIC_GUARD_MS = 3250


class LocationTest(ProgramScenario):
    def register_geolocator(self):
        s = self.session
        if not os.path.isfile(STANDIN):
            raise harness.HarnessError(f"{STANDIN} is not built")
        self.script_path = os.path.join(s.root, "geolocator-script")
        self.calls_path = os.path.join(s.root, "geolocator-calls")
        s.reg_add(GEOLOCATOR_KEY, "DllPath", s.windows_path(STANDIN))
        s.reg_add(GEOLOCATOR_KEY, "ActivationType", "0", kind="REG_DWORD")
        s.reg_add(GEOLOCATOR_KEY, "StandInScript", s.windows_path(self.script_path))
        s.reg_add(GEOLOCATOR_KEY, "StandInLog", s.windows_path(self.calls_path))

    def script(self, text):
        with open(self.script_path, "w") as f:
            f.write(text)

    def position_requests(self):
        try:
            with open(self.calls_path) as f:
                return [line for line in f.read().splitlines() if line.startswith("position")]
        except FileNotFoundError:
            return []

    def panic(self, count):
        """Presses the shortcut; the panic request and the seconds it took to reach the service."""
        # Past the debounce of the previous press.
        time.sleep(max(0.0, getattr(self, "pressed", 0.0) + DEBOUNCE_S + 0.5 - time.monotonic()))
        self.session.press_shortcut()
        pressed = self.pressed = time.monotonic()
        panics = self.control.wait_requests(count, method="POST", path=PANIC_PATH, timeout_s=20)
        self.assertEqual(len(panics), count, self.session.log_text()[-2000:])
        self.assertEqual(panics[-1]["status"], 200)
        return json.loads(panics[-1]["body"]), time.monotonic() - pressed

    def cancel_active(self):
        [active] = [p for p in self.control.panics() if p.get("active")]
        self.session.tray_menu_choose(TRAY_CANCEL)
        cancel = f"/mobile/panico/{active['id']}/cancelar"
        self.control.wait_requests(1, method="POST", path=cancel, timeout_s=20)

    def test_panic_with_the_position_then_without_when_silent_or_denied(self):
        s = self.session
        self.register_geolocator()
        self.script("lat=-12.0464\nlng=-77.0428\naccuracy=18\ndelay_ms=400\n")
        token, program = self.start_registered_hidden()
        self.assertNotIn("no location service", s.log_text())

        body, _ = self.panic(1)
        self.assertEqual(body, {"lat": -12.0464, "lng": -77.0428})
        self.assertEqual(self.position_requests(),
                         ["position request maximumAgeMs=60000 timeoutMs=3000 answer=position"])
        self.cancel_active()

        # A service that never answers holds the panic for its budget only.
        self.script("answer=silent\n")
        body, silent_wait = self.panic(2)
        self.assertEqual(body, {})
        self.assertGreaterEqual(silent_wait, PANIC_BUDGET_S)
        self.assertLess(silent_wait, PANIC_BUDGET_S + 3.0)
        self.cancel_active()

        self.script("access=denied\nanswer=denied\n")
        body, waited = self.panic(3)
        self.assertEqual(body, {})
        self.assertLess(waited, PANIC_BUDGET_S, "a refusal does not wait for the budget")
        self.assertEqual(len(self.position_requests()), 3)
        # The service answered the third panic; the program logs its result after that answer.
        def logged_results():
            found = re.findall(r"\[panic\] resultado tras (\d+) ms: (\{[^\n]*\})", s.log_text())
            return found if len(found) >= 3 else None
        results = [(int(ms), json.loads(outcome)) for ms, outcome in
                   harness.wait_until(logged_results, 20, what="the third panic's result in the log")]
        self.assertEqual([outcome.get("withLocation") for _, outcome in results],
                         [True, False, False], results)
        self.assertGreaterEqual(results[1][0], PANIC_GUARD_MS, "the silent service's panic waited "
                                "for the location budget and its guard")
        print(f"silent service: the panic reached the service {silent_wait:.2f} s after the press; "
              f"results after {[ms for ms, _ in results]} ms")

        self.quit_from_tray(program)
        self.assert_token_confined(token)
