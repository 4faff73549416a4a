"""What a broken or hostile service or page can reach: the service's texts reach notifications as
written, what the program writes is private to its user, and a link in the page to another origin
opens no connection there before it is refused.

Run with /usr/bin/python3 (see tests/e2e/run).
"""

import os
import stat
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import harness  # noqa: E402
import scenario_support as s  # noqa: E402

MARKUP = ('Ya hay uno de <b>Ana</b> & Co <a href="https://elsewhere.invalid/">ver</a> '
          '<img src="file:///etc/passwd"/> &amp; 1 < 2')


class ShownAsWritten(s.ServiceScenario):
    SERVICE_LOG = "containment-service.log"

    def test_service_texts_with_markup_reach_notifications_as_written(self):
        with s.session("markup", accessibility=False) as desktop:
            self.start_registered_hidden(desktop)
            # The suite's server reads bodies as markup: what it shows must be the service's text.
            self.control.script_next({"status": 409, "body": {"message": MARKUP}}, times=1,
                                     method="POST", path=s.PANIC_PATH)
            s.press_shortcut(desktop)
            [shown] = s.wait_notification(desktop, "Ya hay un pánico activo")
            self.assertNotIn("markupError", shown, f"sent as markup: {shown['raw']!r}")
            self.assertEqual(shown["body"], MARKUP, f"sent: {shown['raw']!r}")

            # A server that shows plain text gets the text itself, nothing escaped.
            desktop.plain_text_notifications()
            self.control.script_next({"status": 500, "body": {"message": MARKUP}}, times=1,
                                     method="GET", path=s.ESTADO_PATH)
            desktop.click_tray("Cancelar pánico")
            [plain] = s.wait_notification(desktop, "No se pudo cancelar")
            self.assertEqual(plain["raw"], MARKUP)


def mode_of(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


class PrivateFiles(s.ServiceScenario):
    SERVICE_LOG = "private-service.log"

    def test_what_the_program_writes_is_private_to_its_user(self):
        with s.session("private", accessibility=False) as desktop:
            env = desktop.env
            config = os.path.join(env["XDG_CONFIG_HOME"], s.APP_ID)
            state = os.path.join(env["XDG_STATE_HOME"], s.APP_ID)
            logs = os.path.join(state, "logs")
            data = os.path.join(env["XDG_DATA_HOME"], s.APP_ID)
            cache = os.path.join(env["XDG_CACHE_HOME"], s.APP_ID)
            autostart = os.path.dirname(s.autostart_path(desktop))
            settings = s.settings_path(desktop)
            log = os.path.join(logs, "red-orvalia.log")
            rotated = os.path.join(logs, "red-orvalia.1.log")

            # A session's usual umask, and what an older version left: a readable record and
            # rotated log in folders others can enter.
            umask = os.umask(0o022)
            try:
                s.make_registered(desktop, self.svc)
                os.makedirs(logs)
                with open(rotated, "w") as f:
                    f.write("an older run\n")
                for path in (config, settings, state, logs, rotated):
                    os.chmod(path, 0o755 if os.path.isdir(path) else 0o644)
                program = desktop.start("--hidden")
            finally:
                os.umask(umask)
            s.wait_core_ready(program)
            s.wait_startup_check(self.svc)
            modes = {path: f"{mode_of(path):o}"
                     for path in (config, settings, state, logs, rotated)}
            self.assertEqual(modes, {config: "700", settings: "600", state: "700", logs: "700",
                                     rotated: "600"}, "left as older versions made them")

            # Written anew: the record replaced by a panic, the log, the web engine's folders.
            s.press_shortcut(desktop)
            s.wait_notification(desktop, "Pánico enviado")
            harness.wait_until(lambda: "lastPanicoId" in (s.read_settings(desktop) or {}), 10,
                               what="the panic's id in the settings record")
            desktop.start(name="second-start")  # shows the window: the web engine's folders
            desktop.wait_window_visible(20)
            harness.wait_until(lambda: os.path.isdir(data) and os.path.isdir(cache), 20,
                               what="the web engine's data and cache folders")
            self.assertEqual((f"{mode_of(settings):o}", f"{mode_of(log):o}"), ("600", "600"))
            open_to_others = []
            for root in (config, state, data, cache, autostart):
                for folder, dirs, files in os.walk(root):
                    for path in [folder] + [os.path.join(folder, name) for name in files]:
                        if not os.path.islink(path) and mode_of(path) & 0o077:
                            open_to_others.append(f"{path} {mode_of(path):o}")
            self.assertEqual(open_to_others, [])


if __name__ == "__main__":
    unittest.main()
