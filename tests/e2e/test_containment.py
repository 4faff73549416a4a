"""What a broken or hostile service or page can reach: the service's texts reach notifications as
written, what the program writes is private to its user, and a link in the page to another origin
opens no connection there before it is refused.

Run with /usr/bin/python3 (see tests/e2e/run).
"""

import http.server
import os
import socket
import stat
import sys
import threading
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


class QuietServer:
    """Counts the TCP connections made to it; answers none of them."""

    def __init__(self, address):
        self.connections = 0
        self._socket = socket.create_server(address)
        self.port = self._socket.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                connection, _ = self._socket.accept()
            except OSError:
                return
            self.connections += 1
            connection.close()

    def close(self):
        self._socket.close()


class DevelopmentServer:
    """The page of the development-server origin: a link to `target` over its upper half and one
    to its own /after below; it asks for /painted once its first frame is on the screen."""

    def __init__(self, target):
        self.paths = []
        page = ("<!doctype html><html><head><script src='/page.js'></script></head>"
                "<body style='margin:0'>"
                f"<a href='{target}' style='display:block;height:50vh;background:#c33'>fuera</a>"
                "<a href='/after' style='display:block;height:50vh;background:#3c3'>aquí</a>"
                "</body></html>")
        script = ("addEventListener('load', () => requestAnimationFrame(() =>"
                  " requestAnimationFrame(() => fetch('/painted'))));")
        answers = {"/": ("text/html", page), "/page.js": ("text/javascript", script),
                   "/after": ("text/html", "<!doctype html><p>aquí</p>"),
                   "/painted": ("text/plain", "")}
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                server.paths.append(self.path)
                kind, body = answers.get(self.path, ("text/plain", ""))
                data = body.encode()
                self.send_response(200 if self.path in answers else 404)
                self.send_header("Content-Type", f"{kind}; charset=utf-8")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self._http = http.server.ThreadingHTTPServer(("127.0.0.1", 1420), Handler)
        threading.Thread(target=self._http.serve_forever, daemon=True).start()

    def close(self):
        self._http.shutdown()
        self._http.server_close()


def on_screen(desktop, window):
    result = desktop.run_tool(["xwininfo", "-id", str(window)])
    info = dict(line.strip().partition(":")[::2] for line in result.stdout.splitlines())
    return int(info["Absolute upper-left X"]) >= 0 and int(info["Absolute upper-left Y"]) >= 0


class LinkToAnotherOrigin(unittest.TestCase):
    def test_a_link_to_another_origin_opens_no_connection_there(self):
        elsewhere = QuietServer(("127.0.0.2", 0))
        self.addCleanup(elsewhere.close)
        target = f"https://127.0.0.2:{elsewhere.port}/"
        pages = DevelopmentServer(target)
        self.addCleanup(pages.close)
        with s.session("links", accessibility=False) as desktop:
            # An unregistered device shows its window; development builds may load their page
            # from the development server, which here carries the link.
            program = desktop.start(env={"ORVALIA_DEV_SERVER": "1"})
            window = desktop.wait_window_visible(20)
            harness.wait_until(lambda: "/painted" in pages.paths, 30, what="the page painted")
            # This page does not talk to the host, so the window is moved into view only after
            # the host has given up waiting for its word.
            harness.wait_until(lambda: on_screen(desktop, window), 30, what="the window in view")
            width, height = desktop.window_geometry(window)

            # Pointed at, then clicked, as a person would: the engine's hover and click hints.
            desktop.xdotool("mousemove", "--window", str(window), str(width // 2),
                            str(height // 4))
            desktop.xdotool("click", "1")
            harness.wait_until(lambda: f"navigation refused: {target}" in program.output(), 15,
                               what="the refusal of the link")
            # A later navigation that is allowed: by the time it arrives, anything the engine
            # started for the refused link has reached the network.
            desktop.xdotool("mousemove", "--window", str(window), str(width // 2),
                            str(3 * height // 4))
            desktop.xdotool("click", "1")
            harness.wait_until(lambda: "/after" in pages.paths, 15, what="the allowed link")
            self.assertEqual(elsewhere.connections, 0,
                             "the engine connected to the refused link's origin")


if __name__ == "__main__":
    unittest.main()
