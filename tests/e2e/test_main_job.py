"""The main job of the real program, scenario by scenario: registration, panic (with retries and
without a service), cancel from the tray, a rejected token, an inactive service, the hidden
resident start, the device verification, and where the device token may go.

Each scenario runs in a fresh session (harness.Desktop) against the local monitoring service on
the address baked into the build; the page is read and driven through AT-SPI.
Run with /usr/bin/python3 (see tests/e2e/run).
"""

import json
import os
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import harness  # noqa: E402
import scenario_support as s  # noqa: E402

NO_LOCATION_TEXT = "Tu aviso fue enviado (sin ubicación)."
RETRY_DELAY_MS = 5000
SOS_NOT_SENT_TEXT = ("Tu servicio no está activo. No se envió ninguna alerta. "
                     "Si estás en peligro, llama al 911.")
EXPIRED_TEXT = ("El registro de este equipo ya no es válido. "
                "Vuelve a registrarlo con tu código.")
INACTIVE_MESSAGE = "El servicio de monitoreo de esta red está suspendido por falta de pago."


def local_date(epoch_s):
    t = time.localtime(epoch_s)
    return f"{t.tm_year}-{t.tm_mon:02d}-{t.tm_mday:02d}"


class MainJob(s.ServiceScenario):
    SERVICE_LOG = "main-job-service.log"

    # ----- helpers ----------------------------------------------------------------------------

    def panic_requests(self):
        return self.control.requests_log(method="POST", path=s.PANIC_PATH)

    def assert_token_confined(self, desktop, tokens, page=None):
        texts = page.texts() if page is not None else []
        self.assertEqual(s.token_findings(desktop, self.svc, tokens, texts), [])

    # ----- scenarios --------------------------------------------------------------------------

    def test_1_first_start_registers_through_the_register_view(self):
        with s.session("first-start") as desktop:
            program = desktop.start()
            window = desktop.wait_window_visible(20)
            page = s.Page(desktop)
            page.wait_view("register")
            field = next(n for n in page.nodes() if n["role"] == "entry")
            self.assertEqual(field["name"], "Código de registro")
            self.assertIn("focused", field["states"])

            s.type_text(desktop, window, f"  {s.CODE}  ")
            s.press_key(desktop, window, "Return")
            page.wait_text(f"Equipo registrado: {s.NOMBRE}")

            registers = self.control.wait_requests(1, path=s.REGISTER_PATH)
            self.assertEqual([(r["method"], r["status"]) for r in registers], [("POST", 200)])
            self.assertEqual(json.loads(registers[0]["body"]), {"Cedula": s.CODE})
            self.assertNotIn("authorization", registers[0]["headers"])

            token = harness.wait_until(desktop.secret_lookup, 10, what="the token in the keyring")
            self.assertEqual(s.jwt_payload(token)["sub"], "cuenta-101")
            self.assertEqual(s.service_call(self.svc, "GET", s.ESTADO_PATH, token)[0], 200)
            self.assertEqual(s.read_settings(desktop)["nombre"], s.NOMBRE)
            self.assertTrue(program.alive())
            self.assert_token_confined(desktop, [token], page)

    def test_2_panic_with_the_window_hidden(self):
        with s.session("panic-hidden") as desktop:
            token, _ = self.start_registered_hidden(desktop)
            self.assertFalse(desktop.window_visible())

            s.press_shortcut(desktop)
            sent = s.wait_notification(desktop, "Pánico enviado")
            self.assertEqual([n["body"] for n in sent], [NO_LOCATION_TEXT])

            panics = self.panic_requests()
            self.assertEqual(len(panics), 1)
            self.assertEqual(panics[0]["headers"]["authorization"], f"Bearer {token}")
            self.assertIn("application/json", panics[0]["headers"]["content-type"])
            self.assertEqual(panics[0]["body"], "{}")
            self.assertEqual(panics[0]["status"], 200)
            [created] = self.control.panics()
            harness.wait_until(
                lambda: (s.read_settings(desktop) or {}).get("lastPanicoId") == created["id"],
                10, what=f"lastPanicoId {created['id']} in the settings file")
            self.assertEqual(s.read_settings(desktop)["nombre"], s.NOMBRE)
            self.assertFalse(desktop.window_visible())
            self.assert_token_confined(desktop, [token])

    def test_3_server_failures_are_retried_five_seconds_apart(self):
        with s.session("panic-retries") as desktop:
            token, _ = self.start_registered_hidden(desktop)
            self.control.script_next({"status": 500}, times=2, method="POST", path=s.PANIC_PATH)

            s.press_shortcut(desktop)
            s.wait_notification(desktop, "Pánico enviado", timeout=30)

            retries = [n["body"] for n in desktop.notifications() if n["title"] == "Reintentando…"]
            self.assertEqual(retries, ["El servidor respondió 500. Reintentando (1/3)…",
                                       "El servidor respondió 500. Reintentando (2/3)…"])
            attempts = self.panic_requests()
            self.assertEqual([a["status"] for a in attempts], [500, 500, 200])
            gaps = [b["timeMs"] - a["timeMs"] for a, b in zip(attempts, attempts[1:])]
            self.assertTrue(all(gap >= RETRY_DELAY_MS for gap in gaps), gaps)
            self.assertEqual({a["body"] for a in attempts}, {"{}"})
            self.assertEqual(desktop.notifications()[-1]["title"], "Pánico enviado")
            self.assert_token_confined(desktop, [token])

    def test_3_service_down_for_the_whole_panic(self):
        with s.session("panic-service-down") as desktop:
            token, program = self.start_registered_hidden(desktop)
            self.control.down()
            try:
                pressed = time.time()
                s.press_shortcut(desktop)
                [failed] = s.wait_notification(desktop, "No se pudo enviar el pánico", timeout=40)
            finally:
                self.control.up()
            self.assertEqual(failed["body"],
                             "No hay conexión con el servidor. No se pudo enviar el pánico.")
            self.assertGreaterEqual(failed["time"] - pressed, 3 * RETRY_DELAY_MS / 1000)
            shown = [(n["title"], n["body"]) for n in desktop.notifications()]
            self.assertEqual(shown, [
                ("Reintentando…", f"No hay conexión con el servidor. Reintentando ({n}/3)…")
                for n in (1, 2, 3)] + [("No se pudo enviar el pánico", failed["body"])])
            retried_at = [n["time"] for n in desktop.notifications()[:3]]
            gaps = [b - a for a, b in zip(retried_at, retried_at[1:])]
            self.assertTrue(all(gap >= RETRY_DELAY_MS / 1000 - 0.2 for gap in gaps), gaps)
            # Four attempts: each failed one leaves its console line in the program's output.
            failures = program.output().count(f"[api] POST {s.PANIC_PATH} falló")
            self.assertEqual(failures, 4, program.output()[-3000:])
            self.assertEqual(self.panic_requests(), [])
            self.assert_token_confined(desktop, [token])

    def test_4_cancel_from_the_tray(self):
        with s.session("tray-cancel") as desktop:
            token, _ = self.start_registered_hidden(desktop)
            status, answer = s.service_call(self.svc, "POST", s.PANIC_PATH, token, {})
            self.assertEqual(status, 200)
            panic_id = answer["panicoId"]
            self.control.clear_log()

            desktop.click_tray("Cancelar pánico")
            [cancelled] = s.wait_notification(desktop, "Pánico cancelado")
            self.assertEqual(cancelled["body"], "Tu pánico activo fue cancelado.")
            asked = [(r["method"], r["path"].replace("/QuimbalRedOrvA/api", ""), r["status"])
                     for r in self.control.requests_log()]
            self.assertEqual(asked, [("GET", s.ESTADO_PATH, 200),
                                     ("POST", f"/mobile/panico/{panic_id}/cancelar", 204)])
            self.assertEqual([(p["id"], p["active"]) for p in self.control.panics()],
                             [(panic_id, False)])

            self.control.clear_log()
            desktop.click_tray("Cancelar pánico")
            [none] = s.wait_notification(desktop, "Sin pánico activo")
            self.assertEqual(none["body"], "No hay ningún pánico activo para cancelar.")
            asked = [(r["method"], r["path"].replace("/QuimbalRedOrvA/api", ""))
                     for r in self.control.requests_log()]
            self.assertEqual(asked, [("GET", s.ESTADO_PATH)])
            self.assertFalse(desktop.window_visible())
            self.assert_token_confined(desktop, [token])

    def test_5_rejected_token_at_the_start_up_check(self):
        with s.session("token-rejected") as desktop:
            token = s.make_registered(desktop, self.svc)
            self.control.expire_tokens(s.CODE)
            desktop.start("--hidden")

            [note] = s.wait_notification(desktop, "Registro no válido")
            self.assertEqual(note["body"], EXPIRED_TEXT)
            self.assertEqual([r["status"] for r in self.control.requests_log()], [401])
            harness.wait_until(lambda: desktop.secret_lookup() is None, 10,
                               what="the token to leave the keyring")
            desktop.wait_window_visible()
            page = s.Page(desktop)
            page.wait_view("register")
            self.assert_token_confined(desktop, [token], page)

    def test_6_inactive_service_on_a_panic(self):
        with s.session("red-inactiva") as desktop:
            token, _ = self.start_registered_hidden(desktop)
            self.control.set_inactive(s.CODE, INACTIVE_MESSAGE)

            s.press_shortcut(desktop)
            [note] = s.wait_notification(desktop, "SOS NO enviado")
            self.assertEqual(note["body"], SOS_NOT_SENT_TEXT)
            self.assertEqual([r["status"] for r in self.panic_requests()], [403])

            desktop.wait_window_visible()
            page = s.Page(desktop)
            page.wait_view("register")
            texts = page.texts()
            self.assertIn("Servicio no contratado. El botón de pánico de este equipo está "
                          "desactivado y no enviará ninguna alerta.", texts)
            self.assertIn(INACTIVE_MESSAGE, texts)
            self.assertIn("Si estás en peligro, llama al 911.", texts)
            harness.wait_until(lambda: desktop.secret_lookup() is None, 10,
                               what="the token to leave the keyring")
            stored = s.read_settings(desktop)
            self.assertEqual(stored.get("nombre"), s.NOMBRE)
            self.assertNotIn("lastPanicoId", stored)
            self.assert_token_confined(desktop, [token], page)

    def test_7_hidden_resident_start_second_start_close_and_quit(self):
        with s.session("resident") as desktop:
            token, program = self.start_registered_hidden(desktop)
            desktop.wait_tray()
            # init settles the window before its check; a show would reach X within the settle.
            harness.stays(lambda: not desktop.window_visible(), 1.0, what="the window hidden")
            with open(s.autostart_path(desktop), encoding="utf-8") as f:
                entry = f.read()
            exec_line = next(line for line in entry.splitlines() if line.startswith("Exec="))
            self.assertTrue(exec_line.endswith(" --hidden"), exec_line)

            second = desktop.start(name="second-start")
            self.assertEqual(second.wait(15), 0)
            window = desktop.wait_window_visible()
            s.Page(desktop).wait_view("main")

            desktop.close_window(window)
            desktop.wait_window_hidden()
            self.assertTrue(program.alive())
            self.assertIn("Salir", [e["label"] for e in desktop.tray_menu()[0]])

            desktop.click_tray("Salir")
            self.assertEqual(program.wait(10), 0)
            self.assert_token_confined(desktop, [token])

    def test_8_device_verification_through_the_page(self):
        with s.session("verification") as desktop:
            token, _ = self.start_registered_hidden(desktop)
            desktop.click_tray("Ajustes")
            desktop.wait_window_visible()
            page = s.Page(desktop)
            page.wait_view("settings")
            self.control.clear_log()

            page.press("Verificar el equipo")
            checks = harness.wait_until(lambda: len(page.checks()) == 7 and page.checks(), 30,
                                        what="the seven verification lines")
            expiry = local_date(s.jwt_payload(token)["exp"])
            got = [(c["status"], c["texts"][0], c["texts"][1]) for c in checks]
            self.assertEqual(got[:4], [
                ("Correcto", "Registro del equipo", f"Registrado a nombre de {s.NOMBRE}."),
                ("Correcto", "Vigencia del registro", f"Vigente hasta {expiry}."),
                ("Correcto", "Conexión con el servidor",
                 "Conectado y registro válido. Conexión directa, sin proxy."),
                ("Correcto", "Atajo de pánico", "Control + Alt + P está activo."),
            ])
            self.assertEqual(got[4][:2], ("Atención", "Ubicación"))
            self.assertEqual(got[5:], [
                ("Correcto", "Notificaciones", "Verás la confirmación al enviar el pánico."),
                ("Correcto", "Inicio con el sistema", "La app se abre al iniciar sesión."),
            ])
            # The verification only asks: one status request, no alert, no notification.
            self.assertEqual([(r["method"], r["status"]) for r in self.control.requests_log()],
                             [("GET", 200)])
            self.assertEqual(desktop.notifications(), [])
            self.assert_token_confined(desktop, [token], page)

    def test_9_the_token_stays_in_the_keyring_and_the_authorization_header(self):
        with s.session("token-confined") as desktop:
            desktop.start()
            window = desktop.wait_window_visible(20)
            page = s.Page(desktop)
            page.wait_view("register")
            s.type_text(desktop, window, s.CODE)
            s.press_key(desktop, window, "Return")
            page.wait_view("main")
            token = harness.wait_until(desktop.secret_lookup, 10, what="the token in the keyring")

            s.press_shortcut(desktop)
            s.wait_notification(desktop, "Pánico enviado")
            desktop.click_tray("Cancelar pánico")
            s.wait_notification(desktop, "Pánico cancelado")
            desktop.click_tray("Ajustes")
            page.wait_view("settings")
            page.press("Verificar el equipo")
            harness.wait_until(lambda: len(page.checks()) == 7, 30, what="the verification")

            log = self.control.requests_log()
            authorized = [r for r in log if "authorization" in r["headers"]]
            self.assertEqual(len(authorized), len(log) - 1)  # all but the registration
            self.assertTrue(all(r["headers"]["authorization"] == f"Bearer {token}"
                                for r in authorized))
            self.assertTrue(desktop.log_text(), "the program wrote no log file")
            self.assertTrue(os.path.exists(s.settings_path(desktop)))
            self.assert_token_confined(desktop, [token], page)


if __name__ == "__main__":
    unittest.main(verbosity=2)
