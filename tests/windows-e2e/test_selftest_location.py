"""The self-test's location line from red-orvalia.exe under Wine, asked through the page channel.

Wine cannot run the web-view runtime, so the program finds our stand-in runtime
(tests/webview2-standin) through WEBVIEW2_BROWSER_EXECUTABLE_FOLDER; it plays the page from
outside the process: it posts the bridge messages the test appends to its page script, with the
app page as their source, and logs every message the host posts to the page. The Geolocator is
our stand-in class refusing access, never answering, or not registered at all."""

import json
import os
import re
import shutil
import time

import harness
from test_location import GEOLOCATOR_KEY, STANDIN as GEOLOCATOR_STANDIN
from test_program import ProgramScenario

RUNTIME_STANDIN = os.path.join(os.path.dirname(harness.PROGRAM), "..", "tests",
                               "EmbeddedBrowserWebView.dll")
LOCATION_HELP = ("Revisa en Windows: Privacidad y seguridad → Ubicación, \"Servicios de "
                 "ubicación\" y \"Permitir que las aplicaciones de escritorio accedan a tu "
                 "ubicación\".")
TIMEOUT_TEXT = ("El sistema tardó demasiado en responder. Prueba a verificar de nuevo; si se "
                "repite, el pánico saldrá sin ubicación. El pánico se enviará igual.")
UNSUPPORTED_TEXT = ("Esta aplicación no puede acceder a la ubicación en este equipo. El pánico se "
                    "enviará igual, sin ubicación.")
VERIFY_ID, TEST_ID = 2, 3

# name, the Geolocator's script (None: the class is not registered), the line's detail (a regular
# expression), the permission the state shows afterwards.
CASES = [
    ("denied", "access=denied\nanswer=denied\n",
     r"Bloqueada para esta aplicación\. " + re.escape(LOCATION_HELP) +
     r" El pánico se enviará igual, sin ubicación\.", "denied"),
    # The 10 s budget and the 250 ms guard; a slow Wine may add a few tenths.
    ("silent", "answer=silent\n", r"Sin ubicación tras 10\.[3-9] s\. " + re.escape(TIMEOUT_TEXT),
     "granted"),
    ("missing class", None, r"Sin ubicación tras 0\.0 s\. " + re.escape(UNSUPPORTED_TEXT),
     "unknown"),
]


class SelfTestLocationTest(ProgramScenario):
    def register_geolocator(self, script):
        s = self.session
        if not os.path.isfile(GEOLOCATOR_STANDIN):
            raise harness.HarnessError(f"{GEOLOCATOR_STANDIN} is not built")
        path = os.path.join(s.root, "geolocator-script")
        with open(path, "w") as f:
            f.write(script)
        s.reg_add(GEOLOCATOR_KEY, "DllPath", s.windows_path(GEOLOCATOR_STANDIN))
        s.reg_add(GEOLOCATOR_KEY, "ActivationType", "0", kind="REG_DWORD")
        s.reg_add(GEOLOCATOR_KEY, "StandInScript", s.windows_path(path))

    def use_runtime_standin(self):
        """The stand-in runtime where the variable points, playing the page script."""
        s = self.session
        if not os.path.isfile(RUNTIME_STANDIN):
            raise harness.HarnessError(f"{RUNTIME_STANDIN} is not built")
        folder = os.path.join(s.root, "fixed-runtime")
        os.makedirs(os.path.join(folder, "EBWebView", "x64"))
        shutil.copy(RUNTIME_STANDIN, os.path.join(folder, "EBWebView", "x64"))
        self.page_script = os.path.join(s.root, "page-script")
        self.page_log = os.path.join(s.root, "page-log")
        open(self.page_script, "w").close()
        s.env.update({
            "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER": s.windows_path(folder),
            "ORVALIA_STANDIN_PAGE_SCRIPT": s.windows_path(self.page_script),
            "ORVALIA_STANDIN_PAGE_LOG": s.windows_path(self.page_log),
            "ORVALIA_STANDIN_LOG": s.windows_path(os.path.join(s.root, "runtime-calls")),
        })

    def page_posts(self, message):
        with open(self.page_script, "a") as f:
            f.write(json.dumps(message, ensure_ascii=False) + "\n")

    def to_page(self):
        try:
            with open(self.page_log, encoding="utf-8") as f:
                return [json.loads(line) for line in f.read().splitlines()]
        except FileNotFoundError:
            return []

    def reply(self, call_id, timeout_s):
        def answered():
            return [m for m in self.to_page() if m.get("kind") == "reply" and m.get("id") == call_id]
        try:
            [message] = harness.wait_until(answered, timeout_s, what=f"the reply to call {call_id}")
        except harness.HarnessError:
            self.fail(f"no reply to call {call_id}; the page got {self.to_page()}\n"
                      f"{self.session.log_text()[-3000:]}")
        self.assertTrue(message["ok"], message)
        return message["value"]

    def test_location_line_of_the_self_test_and_of_probar_ubicacion(self):
        for index, (name, geolocator, detail, permission) in enumerate(CASES):
            with self.subTest(name):
                if index > 0:  # a fresh prefix and program for each case
                    self.session.close()
                    self.control.reset()
                    self.session = harness.WineSession(f"selftest-{index}", service=self.svc)
                    self.addCleanup(self.session.close)
                self.run_case(name, geolocator, detail, permission)

    def run_case(self, name, geolocator, detail, permission):
        s = self.session
        if geolocator is not None:
            self.register_geolocator(geolocator)
        self.use_runtime_standin()
        self.page_posts({"id": 1, "name": "ready", "args": {}})
        token, program = self.start_registered_hidden()
        self.assertEqual(s.start(name="second").wait(20), 0)
        s.wait_window_visible()
        self.assertEqual(self.reply(1, 30), None)
        s.wait_log(r"web-view runtime from the WEBVIEW2_BROWSER_EXECUTABLE_FOLDER variable",
                   program=program)

        # Both at once, as the settings view may ask them.
        started = time.monotonic()
        self.page_posts({"id": VERIFY_ID, "name": "verify_device", "args": {}})
        self.page_posts({"id": TEST_ID, "name": "test_location", "args": {}})
        lines = self.reply(VERIFY_ID, 30)
        tested = self.reply(TEST_ID, 30)
        waited = time.monotonic() - started
        self.assertEqual([line["id"] for line in lines],
                         ["registro", "vigencia", "servidor", "atajo", "ubicacion",
                          "notificaciones", "inicio"])
        [verified] = [line for line in lines if line["id"] == "ubicacion"]
        for line in (verified, tested):
            self.assertEqual((line["id"], line["label"], line["status"]),
                             ("ubicacion", "Ubicación", "warn"), line)
            self.assertRegex(line["detail"], "^" + detail + "$")
        states = [m["payload"]["state"] for m in self.to_page() if m.get("kind") == "state"]
        self.assertEqual(states[-1]["locationPermission"], permission)
        print(f"{name}: both lines after {waited:.1f} s: {tested['detail']}")

        self.quit_from_tray(program)
        self.assert_token_confined(token)
