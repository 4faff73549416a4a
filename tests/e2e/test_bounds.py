"""The panic against a service that accepts the request and then is slow or silent: each attempt
is cut off at the request bound and retried like a lost connection, and an answer that comes
inside the bound is taken, not retried.

Run with /usr/bin/python3 (see tests/e2e/run).
"""

import os
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import scenario_support as s  # noqa: E402

REQUEST_BOUND_S = 20
FIRST_RETRY_WITHIN_S = 21
OUTCOME_WITHIN_S = 100
SILENT_MS = 600000  # longer than the whole scenario: the service never answers
SLOW_MS = 15000
OFFLINE_TEXT = "No hay conexión con el servidor."
FAILED_TITLE = "No se pudo enviar el pánico"


class Bounds(s.ServiceScenario):
    SERVICE_LOG = "bounds-service.log"

    def test_silent_service_each_attempt_is_cut_off_and_retried(self):
        with s.session("silent-service", accessibility=False) as desktop:
            _, program = self.start_registered_hidden(desktop)
            self.control.script_next({"delayMs": SILENT_MS}, times=4, method="POST",
                                     path=s.PANIC_PATH)
            pressed = time.time()
            s.press_shortcut(desktop)

            [first] = s.wait_notification(desktop, "Reintentando…", timeout=FIRST_RETRY_WITHIN_S + 2)
            self.assertLess(first["time"] - pressed, FIRST_RETRY_WITHIN_S)
            self.assertGreaterEqual(first["time"] - pressed, REQUEST_BOUND_S - 1,
                                    "the attempt ended before its bound: not the timeout")
            self.assertEqual(first["body"], f"{OFFLINE_TEXT} Reintentando (1/3)…")

            [failed] = s.wait_notification(desktop, FAILED_TITLE,
                                           timeout=OUTCOME_WITHIN_S - (time.time() - pressed))
            self.assertLess(failed["time"] - pressed, OUTCOME_WITHIN_S)
            self.assertEqual(failed["body"], f"{OFFLINE_TEXT} No se pudo enviar el pánico.")
            shown = [(n["title"], n["body"]) for n in desktop.notifications()]
            self.assertEqual(shown, [("Reintentando…", f"{OFFLINE_TEXT} Reintentando ({n}/3)…")
                                     for n in (1, 2, 3)] + [(FAILED_TITLE, failed["body"])])
            panics = self.control.requests_log(method="POST", path=s.PANIC_PATH)
            self.assertEqual(len(panics), 4)
            self.assertTrue(all(p.get("status") is None for p in panics), panics)
            self.assertEqual(self.control.panics(), [])
            self.assertEqual(program.output().count(f"[api] POST {s.PANIC_PATH} falló"), 4)
            self.assertTrue(program.alive())

    def test_slow_answer_inside_the_bound_is_taken_once(self):
        with s.session("slow-service", accessibility=False) as desktop:
            self.start_registered_hidden(desktop)
            self.control.script_next({"delayMs": SLOW_MS}, method="POST", path=s.PANIC_PATH)
            pressed = time.time()
            s.press_shortcut(desktop)

            [sent] = s.wait_notification(desktop, "Pánico enviado", timeout=REQUEST_BOUND_S + 5)
            self.assertGreaterEqual(sent["time"] - pressed, SLOW_MS / 1000)
            self.assertEqual([n["title"] for n in desktop.notifications()], ["Pánico enviado"])
            panics = self.control.requests_log(method="POST", path=s.PANIC_PATH)
            self.assertEqual([p["status"] for p in panics], [200])
            self.assertEqual(len(self.control.panics()), 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
