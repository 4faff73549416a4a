"""The panic path when another part has failed: a hung notification server, a service that is
offline at the press and back before the retries run out, and a killed web process.

Each scenario starts a registered device with "--hidden" in a fresh session, against the local
monitoring service on the address baked into the build.
Run with /usr/bin/python3 (see tests/e2e/run).
"""

import os
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import harness  # noqa: E402
import scenario_support as s  # noqa: E402

DEBOUNCE_MS = 2000
PROMPT_S = 5.0  # press to request at the service; a wide bound, not a measurement
NO_LOCATION_TEXT = "Tu aviso fue enviado (sin ubicación)."
OFFLINE_TEXT = "No hay conexión con el servidor."


def api_path(entry):
    return entry["path"].replace("/QuimbalRedOrvA/api", "")


class Resilience(s.ServiceScenario):
    SERVICE_LOG = "resilience-service.log"

    def press_and_wait_panic(self, desktop):
        """Presses the shortcut; the POST the service got for it, which must come promptly."""
        before = len(self.control.requests_log(method="POST", path=s.PANIC_PATH))
        pressed = time.time()
        s.press_shortcut(desktop)
        panics = self.control.wait_requests(before + 1, method="POST", path=s.PANIC_PATH,
                                            timeout_s=PROMPT_S + 1)
        got = [(r["method"], api_path(r), r.get("status")) for r in self.control.requests_log()]
        self.assertEqual(len(panics), before + 1, f"no panic request within {PROMPT_S} s: {got}")
        panic = panics[-1]
        self.assertLess(panic["timeMs"] / 1000 - pressed, PROMPT_S)
        self.assertEqual(panic["status"], 200)
        return pressed, panic

    def test_hung_notification_server_holds_up_no_panic_flow(self):
        with s.session("notify-hung", accessibility=False) as desktop:
            self.start_registered_hidden(desktop)
            desktop.hold_notifications(30)
            # A first notification that gets no answer: the notifier is stuck on it.
            desktop.click_tray("Cancelar pánico")
            [stuck] = s.wait_notification(desktop, "Sin pánico activo")
            self.assertTrue(stuck.get("held"))

            pressed, _ = self.press_and_wait_panic(desktop)
            [created] = self.control.panics()

            # Past the debounce window, with the notifier still stuck: cancel, then press again.
            time.sleep(max(0.0, pressed + DEBOUNCE_MS / 1000 + 0.3 - time.time()))
            self.control.clear_log()
            desktop.click_tray("Cancelar pánico")
            self.control.wait_requests(1, method="POST", path="/mobile/panico/*/cancelar",
                                       timeout_s=10)
            asked = [(r["method"], api_path(r), r["status"]) for r in self.control.requests_log()]
            self.assertEqual(asked, [("GET", s.ESTADO_PATH, 200),
                                     ("POST", f"/mobile/panico/{created['id']}/cancelar", 204)])
            self.assertEqual([(p["id"], p["active"]) for p in self.control.panics()],
                             [(created["id"], False)])

            self.press_and_wait_panic(desktop)
            self.assertEqual(desktop.held_replies(), [], "the server stayed hung throughout")

            # Once the server answers again, none of the notifications was lost.
            desktop.release_notifications()
            titles = ["Sin pánico activo", "Pánico enviado", "Pánico cancelado", "Pánico enviado"]
            harness.wait_until(lambda: len(desktop.notifications()) >= len(titles), 15,
                               what="the held-up notifications")
            self.assertEqual([n["title"] for n in desktop.notifications()], titles)

    def test_service_offline_at_the_press_then_back_during_the_retries(self):
        with s.session("offline-online", accessibility=False) as desktop:
            _, program = self.start_registered_hidden(desktop)
            self.control.down()
            try:
                pressed = time.time()
                s.press_shortcut(desktop)
                # Back during the pause after the second failed attempt (attempts run 5 s apart).
                s.wait_notification(desktop, "Reintentando…", timeout=15, count=2)
                time.sleep(max(0.0, pressed + 6 - time.time()))
            finally:
                up_at = time.time()
                self.control.up()

            [sent] = s.wait_notification(desktop, "Pánico enviado", timeout=15)
            self.assertEqual(sent["body"], NO_LOCATION_TEXT)
            shown = [(n["title"], n["body"]) for n in desktop.notifications()]
            self.assertEqual(shown, [
                ("Reintentando…", f"{OFFLINE_TEXT} Reintentando (1/3)…"),
                ("Reintentando…", f"{OFFLINE_TEXT} Reintentando (2/3)…"),
                ("Pánico enviado", NO_LOCATION_TEXT)])
            panics = self.control.requests_log(method="POST", path=s.PANIC_PATH)
            self.assertEqual([p["status"] for p in panics], [200])
            self.assertGreaterEqual(panics[0]["timeMs"] / 1000, up_at)
            self.assertEqual(program.output().count(f"[api] POST {s.PANIC_PATH} falló"), 2,
                             program.output()[-3000:])
            [created] = self.control.panics()
            harness.wait_until(
                lambda: (s.read_settings(desktop) or {}).get("lastPanicoId") == created["id"],
                10, what=f"lastPanicoId {created['id']} in the settings file")

    def test_shortcut_after_the_web_process_was_killed(self):
        with s.session("web-killed") as desktop:
            _, program = self.start_registered_hidden(desktop)
            # Show the page once to know it has loaded, then close the window again.
            self.assertEqual(desktop.start(name="second-start").wait(15), 0)
            window = desktop.wait_window_visible()
            s.Page(desktop).wait_view("main")
            desktop.close_window(window)
            desktop.wait_window_hidden()

            [web] = harness.wait_until(lambda: program.web_processes(), 10,
                                       what="the web process")
            self.assertTrue(program.kill(web), "the web process ended before it was killed")
            harness.wait_until(lambda: "web process ended" in program.output(), 10,
                               what="the program to notice the web process ended")

            self.press_and_wait_panic(desktop)
            s.wait_notification(desktop, "Pánico enviado", timeout=10)
            self.assertTrue(program.alive())
            self.assertIn("reloading the page", program.output())
            harness.wait_until(lambda: [p for p in program.web_processes() if p != web], 15,
                               what="a new web process for the reloaded page")


if __name__ == "__main__":
    unittest.main(verbosity=2)
