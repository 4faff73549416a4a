"""Wine end-to-end harness: the cross-built red-orvalia.exe in a private Wine session.

A `WineSession` is a fresh WINEPREFIX (copied from one `wineboot -i` made per run), its own Xvfb
display and a persistent wineserver, so that the prefix's start-up (which launches the HKCU Run
entries) happens once, before the program exists. With a `LocalService` the monitoring service
listens on the port the windows-dev build points at (https://localhost:18443) and its CA is in
the prefix's CurrentUser Root store. Everything is torn down by close(), also after a failure.

    with LocalService(root) as svc, WineSession("panic", service=svc) as s:
        program = s.start("--hidden")
        s.wait_log("...")
"""

import glob
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("ORVALIA_SOURCE_DIR", os.path.abspath(os.path.join(HERE, "..", "..")))
BUILD_DIR = os.environ.get("ORVALIA_BUILD_DIR", os.path.join(SOURCE_DIR, "build", "windows-dev"))
PROGRAM = os.path.join(BUILD_DIR, "host", "red-orvalia.exe")
TOOLS_DIR = os.path.join(BUILD_DIR, "tests", "windows-tools")
ARTIFACTS_DIR = os.environ.get("ORVALIA_E2E_ARTIFACTS",
                               os.path.join(BUILD_DIR, "windows-e2e-artifacts"))
WINDOW_TITLE = "RED Orvalia"
TRAY_WINDOW_TITLE = "Wine System Tray"
APP_ID = "app.redorvalia.desktop"
SERVICE_PORT = 18443
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
TARGET_NAME = "device-token.com.redorvalia.desktop"
WINE_ENV = {"WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="}
SERVER_START_S = 60

sys.path.insert(0, os.path.join(HERE, ".."))
from support import service as _service  # noqa: E402
from support import xserver  # noqa: E402
from support.processes import end_process  # noqa: E402
from support.services import ServiceEnded, ServiceWatch  # noqa: E402,F401
from support.service import start_service  # noqa: E402,F401
from support.waiting import HarnessError, stays, wait_until  # noqa: E402,F401
from support.xserver import (  # noqa: E402,F401
    ToolFailed, _XClientMessage, _XEvent, search_windows, send_wm_delete)
# What `wine reg` says of a key or value that does not exist (any other failure raises).
REG_MISSING = re.compile(r"unable to find the specified registry (key|value)", re.I)


def tool_path(name):
    """A test tool of tests/windows-tools (name with hyphens, e.g. "ca-import")."""
    path = os.path.join(TOOLS_DIR, f"orvalia-{name}.exe")
    if not os.path.isfile(path):
        raise HarnessError(f"{path} is not built")
    return path


# ----- the prefix made once per run ----------------------------------------------------------------

_template = None


def template_prefix():
    """A booted prefix that every session copies (wineboot -i takes about 10 s)."""
    global _template
    if _template is None:
        root = tempfile.mkdtemp(prefix="owe2e-template-")
        prefix = os.path.join(root, "prefix")
        env = {**os.environ, **WINE_ENV, "WINEPREFIX": prefix}
        env.pop("DISPLAY", None)
        result = subprocess.run(["wineboot", "-i"], env=env, capture_output=True, timeout=180)
        # A program that crashes ends with its backtrace instead of waiting on Wine's crash
        # dialog, on the session's display, for a click that never comes.
        subprocess.run(["wine", "reg", "add", r"HKCU\Software\Wine\WineDbg", "/v",
                        "ShowCrashDialog", "/t", "REG_DWORD", "/d", "0", "/f"], env=env,
                       capture_output=True, timeout=60)
        subprocess.run(["wineserver", "-w"], env=env, timeout=60)
        if result.returncode != 0 or not os.path.isfile(os.path.join(prefix, "system.reg")):
            raise HarnessError(f"wineboot -i failed: {result.stderr.decode(errors='replace')}")
        _template = prefix
    return _template


def remove_template():
    global _template
    if _template is not None:
        shutil.rmtree(os.path.dirname(_template), ignore_errors=True)
        _template = None


# ----- the monitoring service -------------------------------------------------------------------------

class LocalService(_service.LocalService):
    """The monitoring service on port 18443 (the windows-dev build's origin is localhost:18443)."""

    def __init__(self, log_name="service.log"):
        super().__init__(SERVICE_PORT, os.path.join(ARTIFACTS_DIR, log_name))


# ----- processes in the session -----------------------------------------------------------------------

class WineProcess:
    """A Windows program started through wine; its standard output and error go to a file."""

    def __init__(self, session, exe, args, name):
        self.session = session
        self.name = name
        self.output_path = os.path.join(session.root, f"{name}.out")
        self._output = open(self.output_path, "wb")
        self.process = subprocess.Popen(["wine", exe, *args], env=session.env,
                                        stdout=self._output, stderr=subprocess.STDOUT,
                                        stdin=subprocess.DEVNULL, cwd=session.root)

    @property
    def pid(self):
        return self.process.pid

    def alive(self):
        return self.process.poll() is None

    def wait(self, timeout=10.0):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise HarnessError(f"{self.name} (pid {self.pid}) did not exit within {timeout}s")

    def output(self):
        self._output.flush()
        with open(self.output_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def wait_output(self, text, timeout=15.0):
        return wait_until(lambda: text in self.output() or not self.alive(), timeout,
                          what=f"{text!r} from {self.name}") and text in self.output()

    def stop(self):
        if self.alive():
            end_process(self.process)
        self._output.close()


class WineSession:
    """A private prefix, display and wineserver; use as a context manager or call close()."""

    def __init__(self, name="session", service=None):
        self.name = name
        self.root = tempfile.mkdtemp(prefix=f"owe2e-{name[:12]}-")
        self.prefix = os.path.join(self.root, "prefix")
        self._processes = []
        self._started = []
        self._xvfb = None
        self._wineserver = None
        self.watch = ServiceWatch(name).open()
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": os.environ.get("HOME", self.root),
            "USER": os.environ.get("USER", "root"),
            "LANG": "C.UTF-8",
            "WINEPREFIX": self.prefix,
            **WINE_ENV,
        }
        try:
            shutil.copytree(template_prefix(), self.prefix, symlinks=True)
            self._start_x()
            self._start_wineserver()
            if service is not None:
                self.trust_ca(service.ca)
        except BaseException:
            self.close()
            raise

    def _start_x(self):
        with open(os.path.join(self.root, "xvfb.log"), "wb") as log:
            self._xvfb, self.display = xserver.start_xvfb(log)
            self.watch.add("Xvfb (the X server)", self._xvfb, log.name)
        self.env["DISPLAY"] = self.display

    def _server_socket(self):
        """Whether the prefix's server listens: server-<device>-<inode of the prefix>/socket in
        /tmp/.wine-<uid>, or (Debian's Wine) in the /tmp folder that <prefix>/wineserver names."""
        info = os.stat(self.prefix)
        leaf = f"server-{info.st_dev:x}-{info.st_ino:x}"
        folders = [f"/tmp/.wine-{os.getuid()}"]
        try:
            with open(os.path.join(self.prefix, "wineserver")) as f:
                folders.append(os.path.join("/tmp", f.read().strip()))
        except OSError:
            pass
        return any(os.path.exists(os.path.join(folder, leaf, "socket")) for folder in folders)

    def _start_wineserver(self):
        """Wine's server for the prefix, in the foreground so that it is our child and watched.
        Persistent: a server that stays up means no second prefix start-up, which would launch
        the program's Run entry behind the test's back."""
        with open(os.path.join(self.root, "wineserver.log"), "wb") as log:
            self._wineserver = subprocess.Popen(
                ["wineserver", "--foreground", "--persistent"], env=self.env, stdout=log,
                stderr=log, stdin=subprocess.DEVNULL, start_new_session=True)
            self.watch.add("wineserver (Wine's server of the prefix)", self._wineserver, log.name)
        wait_until(self._server_socket, SERVER_START_S, what="wineserver's socket")

    # ----- running things ---------------------------------------------------------------------

    def wine(self, exe, *args, timeout=60):
        """Runs a Windows program to its end; the CompletedProcess (text output)."""
        # Output through files, not pipes: Wine's own background processes (services, explorer)
        # started by this call inherit the handles and would hold a pipe open.
        with tempfile.TemporaryFile(dir=self.root) as out, \
                tempfile.TemporaryFile(dir=self.root) as err:
            process = subprocess.Popen(["wine", exe, *args], env=self.env, stdout=out, stderr=err,
                                       stdin=subprocess.DEVNULL, cwd=self.root)
            try:
                status = process.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
                raise HarnessError(f"{os.path.basename(exe)} {' '.join(args)} did not end "
                                   f"within {timeout}s")
            out.seek(0)
            err.seek(0)
            return subprocess.CompletedProcess(
                [exe, *args], status, out.read().decode("utf-8", "replace"),
                err.read().decode("utf-8", "replace"))

    def tool(self, name, *args, timeout=60):
        """Runs a test tool to its end; raises when it fails."""
        result = self.wine(tool_path(name), *args, timeout=timeout)
        if result.returncode != 0:
            raise HarnessError(f"orvalia-{name} {' '.join(args)} exited {result.returncode}: "
                               f"{result.stdout.strip()} {result.stderr.strip()}")
        return result.stdout

    def tool_json(self, name, *args, timeout=60):
        """A tool's single JSON line of output."""
        lines = [line for line in self.tool(name, *args, timeout=timeout).splitlines()
                 if line.strip().startswith(("{", "[", "null"))]
        if not lines:
            raise HarnessError(f"orvalia-{name} printed no JSON")
        return json.loads(lines[-1])

    def spawn(self, exe, *args, name=None):
        """Starts a Windows program and leaves it running (stopped by close())."""
        process = WineProcess(self, exe, list(args),
                              name or f"{os.path.basename(exe)}-{len(self._started) + 1}")
        self._started.append(process)
        return process

    def start(self, *args, name=None):
        """Starts red-orvalia.exe with these arguments."""
        if not os.path.isfile(PROGRAM):
            raise HarnessError(f"{PROGRAM} is not built (set ORVALIA_BUILD_DIR)")
        return self.spawn(PROGRAM, *args, name=name or f"red-orvalia-{len(self._started) + 1}")

    def trust_ca(self, ca_path):
        self.tool("ca-import", self.windows_path(ca_path))

    def windows_path(self, unix_path):
        """The path as the Windows program sees it (drive Z: is the Unix root)."""
        return "Z:" + os.path.abspath(unix_path).replace("/", "\\")

    # ----- files of the program -----------------------------------------------------------------

    def user_dir(self):
        users = [d for d in glob.glob(os.path.join(self.prefix, "drive_c", "users", "*"))
                 if os.path.basename(d) != "Public"]
        if len(users) != 1:
            raise HarnessError(f"expected one user profile in the prefix, found {users}")
        return users[0]

    def local_app_data(self):
        return os.path.join(self.user_dir(), "AppData", "Local", APP_ID)

    def roaming_app_data(self):
        return os.path.join(self.user_dir(), "AppData", "Roaming", APP_ID)

    def log_text(self):
        """The program's log files (%LOCALAPPDATA%\\app.redorvalia.desktop\\logs), oldest first."""
        text = ""
        for path in sorted(glob.glob(os.path.join(self.local_app_data(), "logs", "*")),
                           key=os.path.getmtime):
            with open(path, encoding="utf-8", errors="replace") as f:
                text += f.read()
        return text

    def wait_log(self, pattern, timeout=20.0, program=None):
        """Waits for a log line matching the regular expression; returns the match."""
        def found():
            if program is not None and not program.alive():
                raise HarnessError(f"{program.name} ended (status {program.process.returncode}) "
                                   f"before logging {pattern!r}:\n{self.log_text()}")
            return re.search(pattern, self.log_text())
        return wait_until(found, timeout, what=f"log line {pattern!r}")

    def settings_path(self):
        return os.path.join(self.roaming_app_data(), "redorvalia.settings.json")

    def write_settings(self, record):
        os.makedirs(self.roaming_app_data(), exist_ok=True)
        with open(self.settings_path(), "w", encoding="utf-8") as f:
            json.dump(record, f, ensure_ascii=False)

    # ----- the credential store -------------------------------------------------------------------

    def host_command(self, command, token=None):
        """One host command through the vault probe: {"ok": true, "value": ...} or
        {"ok": false, "error": text}. `token` "@N" is a token of N characters "x"."""
        args = [command] + ([token] if token is not None else [])
        return self.tool_json("vault-probe", *args)

    def credential(self):
        """The stored credential's fields as the cred-read tool prints them (null when none)."""
        return self.tool_json("cred-read", TARGET_NAME)

    def make_registered(self, service, code="KTRM204-7", nombre="María José Quispe Ñáñez",
                        shortcut="Control+Alt+P"):
        """A device registered earlier: a token the service issued in the credential store, the
        name and shortcut in the settings record. Returns the token."""
        token = service.control.mint_token(code)["token"]
        answer = self.host_command("token_set", token)
        if answer != {"ok": True, "value": None}:
            raise HarnessError(f"token_set through the vault probe failed: {answer}")
        self.write_settings({"shortcut": shortcut, "nombre": nombre})
        return token

    # ----- registry -------------------------------------------------------------------------------

    def reg_query(self, key, value):
        """(type, data) of a registry value, or None when it does not exist."""
        result = self.wine("reg", "query", key, "/v", value, timeout=30)
        if result.returncode != 0:
            if REG_MISSING.search(result.stdout + result.stderr):
                return None
            raise ToolFailed(f"reg query {key} /v {value} exited {result.returncode}: "
                             f"{(result.stderr or result.stdout).strip()}")
        for line in result.stdout.splitlines():
            match = re.match(r"\s*(.+?)\s+(REG_[A-Z_]+)(?:\s+(.*))?$", line)
            if match and match.group(1).lower() == value.lower():
                return match.group(2), match.group(3) or ""
        return None

    def reg_add(self, key, value, data, kind="REG_SZ"):
        result = self.wine("reg", "add", key, "/v", value, "/t", kind, "/d", data, "/f",
                           timeout=30)
        if result.returncode != 0:
            # reg writes its own errors to its standard output; Wine's go to standard error.
            raise HarnessError(f"reg add {key} {value} exited {result.returncode}: "
                               f"{result.stdout.strip()} {result.stderr.strip()}")

    # ----- X windows ------------------------------------------------------------------------------

    def xdotool(self, *args, check=True):
        """Runs xdotool on the session's display; raises ToolFailed when it fails (with check)."""
        return xserver.xdotool(self.env, *args, check=check)

    def windows(self, title=WINDOW_TITLE, visible_only=False):
        """X windows whose title is exactly `title`; raises when xdotool fails."""
        return search_windows(self.env, f"^{re.escape(title)}$", visible_only)

    def window_visible(self, title=WINDOW_TITLE):
        return bool(self.windows(title, visible_only=True))

    def wait_window_visible(self, title=WINDOW_TITLE, timeout=15.0):
        return wait_until(lambda: self.windows(title, visible_only=True), timeout,
                          what=f"a visible window {title!r}")[0]

    def wait_window_hidden(self, title=WINDOW_TITLE, timeout=10.0):
        wait_until(lambda: not self.window_visible(title), timeout,
                   what=f"the window {title!r} to be hidden")

    def geometry(self, window):
        """(x, y, width, height) of an X window."""
        out = self.xdotool("getwindowgeometry", "--shell", str(window)).stdout
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def close_window(self, window):
        send_wm_delete(self.display, window)

    def focus(self, window):
        """Gives an X window the input focus the way a click does (no window manager here)."""
        self.xdotool("windowraise", str(window))
        self.xdotool("mousemove", "--window", str(window), "20", "20")
        self.xdotool("click", "1")
        self.xdotool("windowfocus", "--sync", str(window))
        wait_until(lambda: self.xdotool("getwindowfocus").stdout.strip() == str(window), 5,
                   what="the input focus")

    def focus_helper(self, title="orvalia-focus"):
        """A small Wine window of our own holding the X focus, so WM_HOTKEY is delivered."""
        existing = self.windows(title, visible_only=True)
        if not existing:
            helper = self.spawn(tool_path("focus-window"), title, name="focus-window")
            if not helper.wait_output("ready"):
                raise HarnessError(f"the focus window did not start: {helper.output()}")
            existing = [self.wait_window_visible(title)]
        self.focus(existing[0])
        return existing[0]

    def press(self, keys):
        """Sends a key combination (xdotool syntax, e.g. "ctrl+alt+p") to the focused window."""
        self.xdotool("key", "--clearmodifiers", keys)

    def press_shortcut(self, keys="ctrl+alt+p"):
        self.focus_helper()
        self.press(keys)

    # ----- tray -----------------------------------------------------------------------------------

    def tray_window(self, timeout=15.0):
        return wait_until(lambda: self.windows(TRAY_WINDOW_TITLE, visible_only=True), timeout,
                          what="Wine's system tray window")[0]

    def visible_windows(self):
        return set(search_windows(self.env, "", visible_only=True))

    def tray_menu_choose(self, position, button=3):
        """Clicks the first tray icon and picks the menu's item at `position` (1 = first item;
        separators do not count for the arrow keys) with the arrow keys and Return."""
        tray = self.tray_window()
        before = self.visible_windows()
        self.xdotool("mousemove", "--window", str(tray), "8", "8")
        self.xdotool("click", str(button))
        # The keys must reach the menu, not whichever Wine window holds the X focus.
        menu = wait_until(lambda: self.visible_windows() - before, 5,
                          what="the tray menu to open")
        self.xdotool("windowfocus", str(max(menu)), check=False)
        for _ in range(position):
            self.xdotool("key", "Down")
        self.xdotool("key", "Return")
        wait_until(lambda: not (self.visible_windows() & menu), 5, what="the tray menu to close")

    def screenshot(self, name):
        return xserver.screenshot(self.env, os.path.join(ARTIFACTS_DIR, f"{name}.png"))

    # ----- tear-down ------------------------------------------------------------------------------

    def keep_evidence(self, label):
        """Copies the program's log and the outputs into the artifacts folder."""
        target = os.path.join(ARTIFACTS_DIR, label)
        os.makedirs(target, exist_ok=True)
        for path in glob.glob(os.path.join(self.root, "*.out")):
            shutil.copy(path, target)
        try:
            with open(os.path.join(target, "red-orvalia.log"), "w", encoding="utf-8") as f:
                f.write(self.log_text())
        except HarnessError:
            pass
        return target

    def close(self):
        """Ends the programs, then Wine's server and the X server. Raises ServiceEnded when one
        of those had ended before."""
        for process in self._started:
            process.stop()
        ended = self.watch.first_ended()
        ended_report = self.watch.report(ended) if ended is not None else None
        self.watch.stop_all()
        self.watch.close()
        if os.path.isdir(self.prefix):
            subprocess.run(["wineserver", "-k"], env=self.env, timeout=30, capture_output=True)
            subprocess.run(["wineserver", "-w"], env=self.env, timeout=30, capture_output=True)
        if self._wineserver is not None and self._wineserver.poll() is None:
            end_process(self._wineserver, grace_s=30)
        if self._xvfb is not None and self._xvfb.poll() is None:
            os.killpg(self._xvfb.pid, signal.SIGTERM)
            try:
                self._xvfb.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(self._xvfb.pid, signal.SIGKILL)
                self._xvfb.wait()
        if os.environ.get("ORVALIA_E2E_KEEP"):
            print(f"kept {self.root}", file=sys.stderr)
        else:
            shutil.rmtree(self.root, ignore_errors=True)
        if ended_report is not None:
            raise ServiceEnded(ended_report)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False
