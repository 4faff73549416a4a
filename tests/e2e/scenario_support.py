"""What the main-job scenarios add to the harness: the local monitoring service at the address
baked into the build, the page read and driven through AT-SPI, a registered device, and the
places the device token must never reach.

Run with /usr/bin/python3. The AT-SPI reader runs as a child process inside the session
(`scenario_support.py atspi dump|press NAME`), since the library binds to one bus per process.
"""

import base64
import contextlib
import json
import os
import re
import shutil
import subprocess
import sys
import time
import unittest
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import harness  # noqa: E402

from support import service as _service  # noqa: E402
from support import xserver  # noqa: E402
from support.service import start_service  # noqa: E402,F401

CODE = "KTRM204-7"
NOMBRE = "María José Quispe Ñáñez"
APP_ID = "app.redorvalia.desktop"
PANIC_PATH = "/desktop/panico"
ESTADO_PATH = "/mobile/estado"
REGISTER_PATH = "/mobile/auth/register"
SHORTCUT_KEYS = "ctrl+alt+p"


# ----- the service the build points at ----------------------------------------------------------

def build_service_target(build_dir=harness.BUILD_DIR):
    """(port, state dir) of the service the build was configured for (its CMake cache)."""
    return _service.build_service_target(build_dir)


def start_build_service(log_path, extra_args=()):
    """Starts the monitoring service on the port and state dir baked into the build."""
    return _service.start_build_service(harness.BUILD_DIR, log_path, extra_args)


def service_call(svc, method, path, token=None, body=None):
    """One request to the service port as another device would make it; (status, JSON or None)."""
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(svc.base_url + path, data=data, method=method)
    request.add_header("Accept", "application/json")
    if data is not None:
        request.add_header("Content-Type", "application/json")
    if token:
        request.add_header("Authorization", f"Bearer {token}")
    try:
        with urllib.request.urlopen(request, context=svc.tls_context(), timeout=10) as answer:
            text = answer.read().decode()
            return answer.status, (json.loads(text) if text else None)
    except urllib.error.HTTPError as error:
        text = error.read().decode()
        return error.code, (json.loads(text) if text else None)


def jwt_payload(token):
    piece = token.split(".")[1]
    return json.loads(base64.urlsafe_b64decode(piece + "=" * (-len(piece) % 4)))


def redacted_headers(entry, token):
    """The request's headers as received, with the bearer token's value hidden."""
    shown = []
    for name, value in entry["rawHeaders"]:
        if token and token in value:
            value = value.replace(token, "<redacted>")
        elif name.lower() == "authorization":
            value = re.sub(r"^(Bearer\s+).+$", r"\1<redacted>", value)
        shown.append((name, value))
    return shown


def describe_request(entry, token):
    lines = [f"{entry['method']} {entry['path']} -> {entry.get('status')}"]
    lines += [f"    {name}: {value}" for name, value in redacted_headers(entry, token)]
    if entry.get("body") is not None:
        body = entry["body"].replace(token, "<redacted>") if token else entry["body"]
        lines.append(f"    body: {body or '(empty)'}")
    return "\n".join(lines)


def _secret_pieces(token):
    """The token and its two unique pieces, so that a partial copy is found too."""
    pieces = token.split(".")
    return [token] + [p for p in pieces[1:] if len(p) >= 16]


def token_findings(desktop, svc, tokens, page_texts=()):
    """Every place outside the Authorization header where one of these tokens shows up:
    the service's log of received requests, files under HOME (the keyring's own encrypted
    store aside), the program's output and the page's texts. Empty when there is none."""
    findings = []
    pieces = [piece for token in tokens for piece in _secret_pieces(token)]
    for entry in svc.control.requests_log():
        where = f"{entry['method']} {entry['path']}"
        for name, value in entry["rawHeaders"]:
            if name.lower() == "authorization" and value in {f"Bearer {t}" for t in tokens}:
                continue
            if any(piece in value for piece in pieces):
                findings.append(f"{where}: header {name}")
        if any(piece in entry["path"] for piece in pieces):
            findings.append(f"{where}: path")
        if entry.get("body") and any(piece in entry["body"] for piece in pieces):
            findings.append(f"{where}: body")
    keyrings = os.path.join(desktop.env["XDG_DATA_HOME"], "keyrings")
    files = [os.path.join(desktop.root, n) for n in os.listdir(desktop.root) if n.endswith(".out")]
    for folder, dirs, names in os.walk(desktop.home):
        dirs[:] = [d for d in dirs if os.path.join(folder, d) != keyrings]
        files += [os.path.join(folder, n) for n in names]
    for path in files:
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError:
            continue
        if any(piece.encode() in data for piece in pieces):
            findings.append(f"file {os.path.relpath(path, desktop.root)}")
    for text in page_texts:
        if any(piece in text for piece in pieces):
            findings.append(f"page text {text[:40]!r}")
    return findings


# ----- the desktop session --------------------------------------------------------------------

def start_accessibility(desktop):
    """An AT-SPI bus in the session, and the bridge enabled for programs started afterwards."""
    desktop._spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], "atspi")
    harness.wait_until(lambda: desktop.bus.name_has_owner("org.a11y.Bus"),
                       harness.SERVICE_START_S, what="the accessibility bus")
    desktop.env.pop("NO_AT_BRIDGE", None)


@contextlib.contextmanager
def session(name, keyring=True, accessibility=True, env=None):
    """A harness Desktop with the accessibility bus; extra env entries go to every process.
    When the body fails, a screenshot and the session's logs are kept in the artifacts folder."""
    desktop = harness.Desktop(name, keyring=keyring)
    try:
        desktop.env.update(env or {})
        if accessibility:
            start_accessibility(desktop)
        yield desktop
    except BaseException:
        keep_evidence(desktop, name)
        raise
    finally:
        desktop.close()


def keep_evidence(desktop, name):
    folder = os.path.join(harness.ARTIFACTS_DIR, name)
    os.makedirs(folder, exist_ok=True)
    with contextlib.suppress(Exception):
        subprocess.run(["import", "-window", "root", os.path.join(folder, "screen.png")],
                       env=desktop.env, timeout=20)
    for entry in os.listdir(desktop.root):
        if entry.endswith((".out", ".log")) or entry == "records":
            source = os.path.join(desktop.root, entry)
            with contextlib.suppress(Exception):
                if os.path.isdir(source):
                    shutil.copytree(source, os.path.join(folder, entry), dirs_exist_ok=True)
                else:
                    shutil.copy(source, folder)
    print(f"evidence of {name} kept in {folder}", file=sys.stderr)


def settings_path(desktop):
    return os.path.join(desktop.env["XDG_CONFIG_HOME"], APP_ID, "redorvalia.settings.json")


def read_settings(desktop):
    path = settings_path(desktop)
    if not os.path.exists(path):
        return None
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def autostart_path(desktop):
    return os.path.join(desktop.env["XDG_CONFIG_HOME"], "autostart", f"{APP_ID}.desktop")


def make_registered(desktop, svc, code=CODE, nombre=NOMBRE):
    """A device registered earlier: a token the service issued in the keyring, the name stored."""
    token = svc.control.mint_token(code)["token"]
    desktop.secret_store(harness.TOKEN_ATTRIBUTES, token, label="RED Orvalia device token")
    os.makedirs(os.path.dirname(settings_path(desktop)), exist_ok=True)
    with open(settings_path(desktop), "w", encoding="utf-8") as f:
        json.dump({"shortcut": "Control+Alt+P", "nombre": nombre}, f, ensure_ascii=False)
    return token


def wait_startup_check(svc, count=1, timeout=30):
    """Waits for the registration check that every start of a registered device makes."""
    found = svc.control.wait_requests(count, method="GET", path=ESTADO_PATH, timeout_s=timeout)
    if len(found) < count:
        raise harness.HarnessError(f"no start-up registration check reached the service: "
                                   f"{svc.control.requests_log()}")
    return found


def press_shortcut(desktop, keys=SHORTCUT_KEYS):
    xserver.xdotool(desktop.env, "key", "--clearmodifiers", keys)


def type_text(desktop, window, text):
    xserver.xdotool(desktop.env, "windowfocus", "--sync", str(window))
    xserver.xdotool(desktop.env, "type", "--delay", "20", text, timeout=60)


def press_key(desktop, window, key):
    xserver.xdotool(desktop.env, "windowfocus", "--sync", str(window))
    xserver.xdotool(desktop.env, "key", key)


def wait_notification(desktop, title, timeout=15.0, count=1):
    """The first `count` recorded notifications with this title (waits for them)."""
    def found():
        matching = [n for n in desktop.notifications() if n["title"] == title]
        return matching if len(matching) >= count else None
    try:
        return harness.wait_until(found, timeout, what=f"notification {title!r}")
    except harness.ServiceEnded:
        raise
    except harness.HarnessError as error:
        raise harness.HarnessError(f"{error}; shown: {desktop.notifications()}") from None


def window_screenshot(desktop, window, path):
    return xserver.screenshot(desktop.env, path, window)


# ----- the page through AT-SPI ------------------------------------------------------------------

class Page:
    """The page of the program's window as the accessibility tree shows it."""

    def __init__(self, desktop):
        self.desktop = desktop

    def _run(self, *args):
        result = self.desktop.run_tool(["/usr/bin/python3", os.path.abspath(__file__), "atspi",
                                        *args], timeout=30)
        if result.returncode != 0:
            self.desktop.watch.check()  # an accessibility bus that went away is named
            raise harness.HarnessError(f"AT-SPI reader failed: {result.stderr.strip()[-2000:]}")
        return json.loads(result.stdout)

    def nodes(self):
        """Nodes of the page, in document order: dicts with role, name, text, depth, states."""
        return self._run("dump")

    def texts(self):
        """Every text of the page (names and contents), in document order."""
        out = []
        for node in self.nodes():
            for value in (node["name"], node["text"]):
                if value and value not in out[-2:]:
                    out.append(value)
        return out

    def wait_text(self, text, timeout=15.0):
        """Waits until some node's name or text equals `text`; returns the node list."""
        last = []

        def seen():
            last[:] = self.nodes()
            return any(text in (n["name"], n["text"]) for n in last) and last
        try:
            return harness.wait_until(seen, timeout, interval=0.3, what=f"page text {text!r}")
        except harness.ServiceEnded:
            raise
        except harness.HarnessError as error:
            shown = [n["text"] or n["name"] for n in last if n["text"] or n["name"]]
            raise harness.HarnessError(f"{error}; page shows: {shown}") from None

    def view(self):
        """Which of the four screens is shown: start, register, main or settings."""
        texts = self.texts()
        if "Iniciando…" in texts:
            return "start"
        if "Registra este equipo" in texts:
            return "register"
        if any(t.startswith("Equipo registrado") for t in texts):
            return "main"
        if "Ajustes" in texts and "Verificar el equipo" in texts:
            return "settings"
        return None

    def wait_view(self, view, timeout=15.0):
        last = [None]

        def seen():
            last[0] = self.view()
            return last[0] == view
        try:
            harness.wait_until(seen, timeout, interval=0.3, what=f"the {view} view")
        except harness.ServiceEnded:
            raise
        except harness.HarnessError as error:
            raise harness.HarnessError(f"{error}; shows {last[0]}: {self.texts()}") from None

    def press(self, button):
        """Activates the push button with this accessible name (as a click would)."""
        self._run("press", button)

    def checks(self):
        """The verification's result lines: dicts with status (accessible text), label, detail."""
        return self._run("checks")


def _atspi_main(command, args):
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi, GLib

    def text_of(node):
        if "Text" not in node.get_interfaces():
            return ""
        return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))

    def document():
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is None or app.get_name() != "red-orvalia":
                continue
            stack = [app]
            while stack:
                node = stack.pop()
                if node is None:
                    continue
                if node.get_role() == Atspi.Role.DOCUMENT_WEB:
                    return node
                stack.extend(node.get_child_at_index(k) for k in
                             reversed(range(node.get_child_count())))
        return None

    def walk(node, depth, out, nodes):
        entry = {"role": node.get_role_name(), "name": node.get_name() or "",
                 "text": text_of(node).replace("\ufffc", "").strip(), "depth": depth,
                 "states": [s.value_nick for s in node.get_state_set().get_states()]}
        out.append(entry)
        nodes.append(node)
        for k in range(node.get_child_count()):
            child = node.get_child_at_index(k)
            if child is not None:
                walk(child, depth + 1, out, nodes)

    # A re-render can remove nodes while the tree is walked: read it again from the top.
    for attempt in range(10):
        out, nodes = [], []
        try:
            doc = document()
            if doc is not None:
                walk(doc, 0, out, nodes)
            break
        except GLib.Error:
            if attempt == 9:
                raise
            time.sleep(0.1)
    if command == "dump":
        print(json.dumps(out, ensure_ascii=False))
    elif command == "press":
        for entry, node in zip(out, nodes):
            if entry["role"] == "push button" and entry["name"] == args[0]:
                Atspi.Action.do_action(node, 0)
                print(json.dumps(True))
                return 0
        print(f"no button {args[0]!r} in {[e['name'] for e in out if e['name']]}",
              file=sys.stderr)
        return 1
    elif command == "checks":
        lines = []
        for index, entry in enumerate(out):
            if entry["role"] != "list item":
                continue
            inner = []
            for e in out[index + 1:]:
                if e["depth"] <= entry["depth"]:
                    break
                inner.append(e)
            status = next((e["name"] for e in inner if e["role"] == "image"), "")
            texts = [e["text"] for e in inner if e["role"] != "image" and e["text"]]
            lines.append({"status": status, "texts": texts})
        print(json.dumps(lines, ensure_ascii=False))
    else:
        return 2
    return 0


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "atspi":
        sys.exit(_atspi_main(sys.argv[2], sys.argv[3:]))
    print("usage: scenario_support.py atspi dump|press NAME|checks", file=sys.stderr)
    sys.exit(2)


def wait_core_ready(program, timeout=30.0):
    """Waits until the core has gone through its shortcut registration (made or refused)."""
    harness.wait_until(
        lambda: "[shortcut] registrado" in program.output()
        or "[shortcut] NO se pudo registrar" in program.output()
        or not program.alive(),
        timeout, what="the core to register its shortcut")
    if not program.alive():
        raise harness.HarnessError(f"red-orvalia ended early:\n{program.output()}")


def assert_shortcut_refused(test, desktop, program, reason):
    """A hidden start whose shortcut was refused: the log line, the window opened on the settings
    view, the notification and the settings view both giving `reason`. Returns the page."""
    wait_core_ready(program)
    test.assertIn("[shortcut] NO se pudo registrar Control+Alt+P:", program.output())
    desktop.wait_window_visible(15)
    failure = wait_notification(desktop, "No se pudo registrar el atajo", 10)
    test.assertEqual(failure[0]["body"], reason)
    page = Page(desktop)
    page.wait_view("settings")
    page.wait_text(reason)
    return page


class ServiceScenario(unittest.TestCase):
    """Scenarios sharing one local service per class; every test starts from the fixture state."""

    SERVICE_LOG = "service.log"

    @classmethod
    def setUpClass(cls):
        os.makedirs(harness.ARTIFACTS_DIR, exist_ok=True)
        cls.svc = start_build_service(os.path.join(harness.ARTIFACTS_DIR, cls.SERVICE_LOG))
        cls.control = cls.svc.control

    @classmethod
    def tearDownClass(cls):
        cls.svc.stop()

    def setUp(self):
        self.control.reset()

    def start_registered_hidden(self, desktop):
        """A registered device started from the login entry, past its shortcut and start-up check."""
        token = make_registered(desktop, self.svc)
        program = desktop.start("--hidden")
        wait_core_ready(program)
        wait_startup_check(self.svc)
        return token, program
