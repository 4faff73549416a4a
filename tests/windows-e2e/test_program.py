"""red-orvalia.exe under Wine against the local monitoring service: a registered hidden start,
the panic shortcut, the tray menu, the second start and "Salir", and a shortcut another program
already holds."""

import json
import time
import unittest

import harness
from harness import PROGRAM, RUN_KEY, LocalService, WineSession

PANIC_PATH = "/desktop/panico"
ESTADO_PATH = "/mobile/estado"
API_BASE = "/QuimbalRedOrvA/api"
DEBOUNCE_S = 2.0
SHORTCUT_OK = r"\[shortcut\] registrado: Control\+Alt\+P"
SHORTCUT_TAKEN = r"\[shortcut\] NO se pudo registrar Control\+Alt\+P:[^\n]*\S"
# Positions in the tray menu for the arrow keys (the separator is skipped).
TRAY_CANCEL, TRAY_SETTINGS, TRAY_QUIT = 1, 2, 3


class ProgramScenario(unittest.TestCase):
    """One service for the class; every test gets a fresh prefix and the fixture state."""

    @classmethod
    def setUpClass(cls):
        cls.svc = LocalService(f"service-{cls.__name__}.log")
        cls.control = cls.svc.control

    @classmethod
    def tearDownClass(cls):
        cls.svc.stop()

    def setUp(self):
        self.control.reset()
        self.session = WineSession(self.id().rsplit(".", 1)[-1], service=self.svc)
        self.addCleanup(self.session.close)
        self.addCleanup(self.keep_evidence_on_failure)

    def keep_evidence_on_failure(self):
        outcome = getattr(self, "_outcome", None)
        errors = getattr(getattr(outcome, "result", None), "errors", []) + \
            getattr(getattr(outcome, "result", None), "failures", [])
        if any(test is self for test, _ in errors):
            print(f"evidence: {self.session.keep_evidence(self.id().rsplit('.', 1)[-1])}")

    def start_registered_hidden(self):
        """A registered device started as its login entry starts it, past the start-up check."""
        s = self.session
        token = s.make_registered(self.svc)
        program = s.start("--hidden", name="first")
        s.wait_log(SHORTCUT_OK + "|" + SHORTCUT_TAKEN, timeout=40, program=program)
        return token, program

    def wait_startup_check(self, token):
        checks = self.control.wait_requests(1, method="GET", path=ESTADO_PATH, timeout_s=30)
        self.assertEqual(len(checks), 1, f"no start-up check: {self.control.requests_log()}")
        self.assertEqual(checks[0]["headers"].get("authorization"), f"Bearer {token}")
        self.assertEqual(checks[0]["status"], 200)

    def panic_requests(self):
        return self.control.requests_log(method="POST", path=PANIC_PATH)

    def quit_from_tray(self, program):
        self.session.tray_menu_choose(TRAY_QUIT)
        self.assertEqual(program.wait(15), 0, "\"Salir\" ends the program with status 0")

    def assert_token_confined(self, token):
        log = self.session.log_text()
        self.assertTrue(log, "the program writes its log file")
        self.assertNotIn(token, log)
        for part in token.split(".")[1:]:
            self.assertNotIn(part, log)


class RegisteredProgramTest(ProgramScenario):
    def test_hidden_start_shortcut_panic_and_tray_cancel(self):
        s = self.session
        token, program = self.start_registered_hidden()
        s.wait_log(SHORTCUT_OK, program=program)
        self.wait_startup_check(token)

        # The tray icon is part of the start-up; a window shown by mistake would be mapped within
        # the settle after it.
        s.tray_window()
        harness.stays(lambda: not s.windows(visible_only=True), 1.5,
                      what="a registered hidden start showing nothing")
        self.assertTrue(program.alive())
        self.assertEqual(s.reg_query(RUN_KEY, "RED Orvalia"),
                         ("REG_SZ", f'"{s.windows_path(PROGRAM)}" --hidden'))

        s.press_shortcut()
        first_press = time.monotonic()
        time.sleep(0.3)
        s.press("ctrl+alt+p")  # within the debounce window of the first (focus kept)
        self.assertLess(time.monotonic() - first_press, DEBOUNCE_S)

        panics = self.control.wait_requests(1, method="POST", path=PANIC_PATH, timeout_s=20)
        self.assertEqual(len(panics), 1, f"the shortcut sends the panic: {s.log_text()[-2000:]}")
        self.assertEqual(panics[0]["headers"].get("authorization"), f"Bearer {token}")
        self.assertEqual(json.loads(panics[0]["body"]), {}, "no location under Wine")
        self.assertEqual(panics[0]["status"], 200)
        # The second press's outcome is logged: taken and dropped, not lost on the way.
        s.wait_log(r'"kind":"ignored"', program=program)
        self.assertEqual(len(self.panic_requests()), 1, "the second press sent nothing")
        [active] = [p for p in self.control.panics() if p.get("active")]

        self.control.clear_log()
        s.tray_menu_choose(TRAY_CANCEL)
        self.control.wait_requests(2, timeout_s=20)
        asked = [(r["method"], r["path"].replace(API_BASE, ""), r["status"])
                 for r in self.control.requests_log()]
        self.assertEqual(asked, [("GET", ESTADO_PATH, 200),
                                 ("POST", f"/mobile/panico/{active['id']}/cancelar", 204)])
        self.assertEqual([(p["id"], p["active"]) for p in self.control.panics()],
                         [(active["id"], False)])
        self.assertEqual(s.windows(visible_only=True), [], "Cancelar pánico leaves the window alone")

        self.quit_from_tray(program)
        self.assert_token_confined(token)

    def test_second_start_close_to_tray_ajustes_and_salir(self):
        s = self.session
        token, program = self.start_registered_hidden()
        self.wait_startup_check(token)
        self.assertFalse(s.window_visible())

        second = s.start(name="second")
        self.assertEqual(second.wait(20), 0, "a second start hands over and ends with status 0")
        window = s.wait_window_visible()
        self.assertTrue(program.alive())
        s.screenshot("windows-second-start")
        self.assertEqual(len(self.control.requests_log(method="GET", path=ESTADO_PATH)), 1,
                         "the second process made no start-up check of its own")

        # The close button only hides the window; the tray's "Ajustes" brings it back.
        s.close_window(window)
        s.wait_window_hidden()
        time.sleep(0.5)
        self.assertTrue(program.alive(), "a close request only hides the window")
        s.tray_menu_choose(TRAY_SETTINGS)
        self.assertEqual(s.wait_window_visible(), window)

        s.close_window(window)
        s.wait_window_hidden()
        third = s.start("--hidden", name="third")  # --hidden shows the running window too
        self.assertEqual(third.wait(20), 0)
        self.assertEqual(s.wait_window_visible(), window)

        self.quit_from_tray(program)
        s.wait_window_hidden()


class ShortcutTakenTest(ProgramScenario):
    def test_shortcut_held_by_another_program_opens_the_window_with_the_reason(self):
        s = self.session
        holder = s.spawn(harness.tool_path("hotkey-holder"), name="holder")
        self.assertTrue(holder.wait_output("held"), holder.output())
        token, program = self.start_registered_hidden()
        reason = s.wait_log(SHORTCUT_TAKEN, program=program).group(0)
        self.assertNotIn("registrado: Control+Alt+P", s.log_text())
        # Registered and started hidden, yet the failure brings the settings window up.
        s.wait_window_visible(timeout=20)
        s.screenshot("windows-shortcut-taken")
        print(f"logged: {reason}")

        s.press_shortcut()  # the other program gets the key; nothing is sent
        self.assertTrue(holder.wait_output("hotkey", timeout=5), "the holder keeps the shortcut")
        harness.stays(lambda: not self.panic_requests(), 1.0, what="no panic sent")
        self.quit_from_tray(program)
