"""End-to-end harness: the real red-orvalia in a private desktop session.

Each `Desktop` is a fresh HOME with its XDG folders, an Xvfb display, a private D-Bus session bus,
an unlocked gnome-keyring (secrets only), a notification server that records what it is asked to
show, and a StatusNotifierWatcher so the tray icon registers and its menu can be clicked over
D-Bus. Everything is torn down by close(), also after a failure.

Run with /usr/bin/python3 (it needs the system's gi and dbus modules). The same file is also the
fake desktop services process: `harness.py services <record-dir>`.
"""

import contextlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from support import processes, services, xserver  # noqa: E402
from support.bus import wait_for_address as wait_for_bus_address  # noqa: E402
from support.processes import live_children, running as _running  # noqa: E402,F401
from support.services import ServiceEnded  # noqa: E402,F401
from support.waiting import HarnessError, stays, wait_until  # noqa: E402,F401
from support.xserver import (  # noqa: E402,F401
    ToolFailed, _XClientMessage, _XEvent, run_tool, search_windows, send_wm_delete)

KEYRING_PASSWORD = "orvalia-e2e"
SOURCE_DIR = os.environ.get(
    "ORVALIA_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
BUILD_DIR = os.environ.get("ORVALIA_BUILD_DIR", os.path.join(SOURCE_DIR, "build", "dev"))
# ORVALIA_PROGRAM runs another copy, e.g. the installed package's /usr/bin/red-orvalia.
PROGRAM = os.environ.get("ORVALIA_PROGRAM") or os.path.join(BUILD_DIR, "host", "red-orvalia")
ARTIFACTS_DIR = os.environ.get("ORVALIA_E2E_ARTIFACTS", os.path.join(BUILD_DIR, "e2e-artifacts"))
WINDOW_TITLE = "RED Orvalia"
TOKEN_ATTRIBUTES = ["service", "com.redorvalia.desktop", "username", "device-token"]
HOLD_FILE = "notify-hold.json"  # in the records folder; see Desktop.hold_notifications
PLAIN_FILE = "notify-plain"  # in the records folder; see Desktop.plain_text_notifications
WATCHER_NAME = "org.kde.StatusNotifierWatcher"
HERE = os.path.dirname(os.path.abspath(__file__))
STOP_TIMEOUT_S = 20
# Bounds on a service's start-up: it is waited for as an event, so a long bound costs nothing
# unless it fails, and holds on a machine loaded twice over.
SERVICE_START_S = 30
WINDOW_COMMAND = "red-orvalia-win"  # the window process' name, as the kernel cuts it
# A configuration without limits gets the system bus's (a client must authenticate within 5 s,
# 64 connections may be authenticating at once): a session bus's, as the system's session.conf
# sets them, so that clients of a loaded machine are not turned away.
BUS_LIMITS = "".join(f"<limit name='{name}'>{value}</limit>" for name, value in (
    ("max_incoming_bytes", 1000000000), ("max_outgoing_bytes", 1000000000),
    ("max_message_size", 1000000000), ("max_incoming_unix_fds", 250000000),
    ("max_outgoing_unix_fds", 250000000), ("service_start_timeout", 120000),
    ("auth_timeout", 240000), ("pending_fd_timeout", 150000),
    ("max_completed_connections", 100000), ("max_incomplete_connections", 10000),
    ("max_connections_per_user", 100000), ("max_pending_service_starts", 10000),
    ("max_names_per_connection", 50000), ("max_match_rules_per_connection", 50000),
    ("max_replies_per_connection", 50000)))
# What each service of a session is called in a failure, by the name of its log.
SERVICE_NAMES = {
    "xvfb": "Xvfb (the X server)",
    "dbus": "dbus-daemon (the session bus)",
    "services": "the fake desktop services (notification recorder and tray watcher)",
    "keyring": "gnome-keyring-daemon (the keyring)",
    "atspi": "at-spi-bus-launcher (the accessibility bus)",
}


def _sanitized_build():
    try:
        with open(os.path.join(BUILD_DIR, "CMakeCache.txt")) as f:
            return "ORVALIA_SANITIZE:BOOL=ON\n" in f.read()
    except OSError:
        return False


SANITIZED = _sanitized_build()
if SANITIZED:
    # Leaks are checked at exit. The window process records full stacks (asan-<program>.opts; the
    # system libraries have no frame pointers) so the toolkit's own leaks are told from ours; the
    # program itself keeps the fast unwinder, as the slow one makes it miss its connect timeout.
    # No __tls_get_addr interception: the runtime misreads some dynamic TLS blocks and the leak
    # check's tracer faults at exit (tests/CMakeLists.txt).
    os.environ.setdefault("ASAN_OPTIONS", "detect_leaks=1:detect_stack_use_after_return=0:"
                          f"intercept_tls_get_addr=0:include_if_exists={HERE}/asan-%b.opts")
    os.environ.setdefault("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1")

# When the nearest frame of ours calls one of these (the toolkit's loop or start-up), what was
# allocated is the libraries' own state: accessibility bridge, font caches, text layouts.
TOOLKIT_ENTRY_POINTS = ("gtk_main", "gtk_init_check")
THREAD_STARTS = ("clone", "clone3", "start_thread")  # the bottom of a whole thread's stack
_LEAK = re.compile(r"^(Direct|Indirect) leak of .*$", re.M)
_FRAME = re.compile(r"^\s*#(\d+) 0x[0-9a-f]+ (?:in (\S+))?(.*)$")


_RELATIVE_SOURCE = re.compile(r"(?:\.\./)+(\S+?):\d+")


def _ours(frame_text):
    if SOURCE_DIR + os.sep in frame_text or BUILD_DIR + os.sep in frame_text:
        return True
    # Built through a compiler cache with a base folder, our sources are named relative to the
    # folder each was compiled in.
    relative = _RELATIVE_SOURCE.search(frame_text)
    return bool(relative) and os.path.isfile(os.path.join(SOURCE_DIR, relative.group(1)))


def leak_faults(report):
    """The leaks of one LeakSanitizer report that are ours: a direct leak (what it holds shows as
    indirect) whose stack reaches our code other than through the toolkit's entry points, or whose
    stack is not whole (cut short by the fast unwinder or the frame limit) so cannot tell."""
    faults = []
    starts = [m.start() for m in _LEAK.finditer(report)] + [len(report)]
    for begin, end in zip(starts, starts[1:]):
        block = report[begin:end]
        if not block.startswith("Direct"):
            continue
        frames = [m.groups() for m in map(_FRAME.match, block.splitlines()[1:]) if m]
        callers = frames[1:]  # past the allocator
        nearest = next((i for i, (_, _, where) in enumerate(callers) if _ours(where)), None)
        if nearest is None:
            if not callers or callers[-1][1] not in THREAD_STARTS:
                faults.append(block)
        elif nearest == 0 or callers[nearest - 1][1] not in TOOLKIT_ENTRY_POINTS:
            faults.append(block)
    return faults


def sanitizer_faults(text):
    """Reports of a sanitizer build in a program's output that are faults of ours: memory errors,
    undefined behaviour, and leaks at exit (see leak_faults)."""
    found = []
    for mark in ("ERROR: AddressSanitizer", "runtime error:"):
        if mark in text:
            at = text.find(mark)
            found.append(text[max(0, at - 200):at + 3000])
    for report in re.findall(r"ERROR: LeakSanitizer.*?SUMMARY: AddressSanitizer[^\n]*", text,
                             re.S):
        faults = leak_faults(report)
        if faults:
            found.append("LeakSanitizer: leaks of ours:\n" + "\n".join(faults))
    unfinished = text.count("ERROR: LeakSanitizer") - text.count("SUMMARY: AddressSanitizer")
    if unfinished > 0:
        found.append("LeakSanitizer: a report was cut off")
    return found


class Program:
    """One run of red-orvalia; output goes to a file in the session's folder."""

    def __init__(self, desktop, args, env, name):
        self.desktop = desktop
        self.output_path = os.path.join(desktop.root, f"{name}.out")
        self._output = open(self.output_path, "wb")
        self.process = subprocess.Popen([PROGRAM, *args], env=env, stdout=self._output,
                                        stderr=subprocess.STDOUT, cwd=desktop.home)
        self.exit_faults = []  # see stop()

    @property
    def pid(self):
        return self.process.pid

    def alive(self):
        return self.process.poll() is None

    def processes(self):
        """(pid, command name) of the program and every live process below it (its window
        process, and the web engine's processes under that)."""
        found, todo = [], [(self.pid, "red-orvalia")]
        while todo:
            entry = todo.pop()
            found.append(entry)
            todo.extend(live_children(entry[0]))
        return found

    def web_processes(self):
        """Pids of the program's live WebKit web processes."""
        return [pid for pid, comm in self.processes() if comm.startswith("WebKitWebProces")]

    def kill(self, pid, sig=signal.SIGKILL):
        """Sends sig to pid, one of processes(), unless it has ended since: through a pidfd, so a
        pid another process took meanwhile is left alone. Whether it was sent."""
        held = processes.hold(pid, environment_entry=f"HOME={self.desktop.home}")
        if held is None:
            return False
        try:
            held.kill(sig)
        finally:
            held.close()
        return True

    def wait(self, timeout=10.0):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise HarnessError(f"red-orvalia (pid {self.pid}) did not exit within {timeout}s")

    def output(self):
        if not self._output.closed:
            self._output.flush()
        with open(self.output_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def sanitizer_reports(self):
        """Faults a sanitizer build reported in this run's output (see sanitizer_faults)."""
        return sanitizer_faults(self.output())

    def stop(self):
        """Ends the program (SIGTERM, as a session does) and waits for its window process. One
        that does not end in time is killed and counted as a fault (see exit_faults): it left no
        leak report, and it is a process that outlives the program."""
        # The window process writes to the same output and checks for leaks when it quits. Every
        # one the program started counts: after the program has quit it is nobody's child, so
        # it is held by a pidfd (a pid read from the output may since belong to another process).
        ours = {pid for pid, comm in self.processes()[1:] if comm.startswith("red-orvalia")}
        ours |= {int(pid) for pid in re.findall(r"window process (\d+) started", self.output())}
        # A pid from the output may since be another run's, another suite's among them.
        home = f"HOME={self.desktop.home}"
        held = [h for h in (processes.hold(pid, "red-orvalia", home) for pid in sorted(ours))
                if h]
        if self.alive():
            # SIGTERM quits the program cleanly, so a sanitizer build checks for leaks on the way.
            self.process.terminate()
            try:
                self.process.wait(timeout=STOP_TIMEOUT_S)
            except subprocess.TimeoutExpired:
                self.exit_faults.append(f"red-orvalia (pid {self.pid}) did not end within "
                                        f"{STOP_TIMEOUT_S}s of SIGTERM and was killed")
                self.process.kill()
                self.process.wait()
        left = processes.wait_ended(held, STOP_TIMEOUT_S)
        if left:
            self.exit_faults.append(f"window process {[h.pid for h in left]} did not end "
                                    f"within {STOP_TIMEOUT_S}s of the program and was killed")
            for h in left:
                h.kill()
        for h in held:
            h.close()
        self._output.close()


class Desktop:
    """A private desktop session; use as a context manager or call close()."""

    def __init__(self, name="session", keyring=True, screen=xserver.SCREEN):
        if not os.access(PROGRAM, os.X_OK):
            raise HarnessError(f"{PROGRAM} is not built (set ORVALIA_BUILD_DIR or ORVALIA_PROGRAM)")
        self.name = name
        self.screen = screen  # Xvfb's "WIDTHxHEIGHTxDEPTH"
        # Short: unix socket paths below it are limited to 108 bytes.
        self.root = tempfile.mkdtemp(prefix=f"oe2e-{name[:12]}-")
        self.home = os.path.join(self.root, "home")
        self._processes = []  # (Popen, its log file): the session's services
        self._programs = []
        self.watch = services.ServiceWatch(name).open()
        self.watch.add_source(lambda: [(self.service_name(p, log), p, getattr(log, "name", None))
                                       for p, log in self._processes])
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_STATE_HOME": os.path.join(self.home, ".local", "state"),
            "XDG_RUNTIME_DIR": os.path.join(self.root, "runtime"),
            "LANG": "C.UTF-8",
            "NO_AT_BRIDGE": "1",
            "GDK_BACKEND": "x11",
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
            # No system bus (an address where none listens): gnome-keyring connects to the
            # system bus when it can, and GDBus makes it quit (SIGTERM to itself, status 0,
            # nothing logged) the moment that connection closes; the session's programs must
            # not meet the host's services either.
            "DBUS_SYSTEM_BUS_ADDRESS": f"unix:path={os.path.join(self.root, 'no-system-bus')}",
        }
        for key in ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"):  # sanitizer builds
            if key in os.environ:
                self.env[key] = os.environ[key]
        for key in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                    "XDG_STATE_HOME", "XDG_RUNTIME_DIR"):
            os.makedirs(self.env[key], mode=0o700, exist_ok=True)
        try:
            self._start_x()
            self._start_bus()
            self._start_services()
            if keyring:
                self._start_keyring()
        except BaseException:
            self.close()
            raise

    # ----- set-up ---------------------------------------------------------------------------

    @staticmethod
    def service_name(process, log):
        label = os.path.splitext(os.path.basename(getattr(log, "name", "") or ""))[0]
        return SERVICE_NAMES.get(label, f"{os.path.basename(str(process.args[0]))} ({label})")

    def expect_end(self, process):
        """Declares that a service of the session is about to end on purpose (a scenario that
        quits or restarts a desktop component): the watch lets it go."""
        self.watch.stopping(process)

    def service(self, label):
        """The Popen of a service by the name of its log ("keyring", "dbus", …)."""
        for process, log in self._processes:
            if os.path.basename(getattr(log, "name", "")) == f"{label}.log":
                return process
        raise HarnessError(f"no service {label!r} in the session")

    def _spawn(self, args, name, **kwargs):
        log = open(os.path.join(self.root, f"{name}.log"), "wb")
        process = subprocess.Popen(args, env=self.env, stdout=kwargs.pop("stdout", log),
                                   stderr=log, start_new_session=True, **kwargs)
        self._processes.append((process, log))
        return process

    def _start_x(self):
        log = open(os.path.join(self.root, "xvfb.log"), "wb")
        try:
            process, self.display = xserver.start_xvfb(log, screen=self.screen)
        except BaseException:
            log.close()
            raise
        self._processes.append((process, log))
        self.env["DISPLAY"] = self.display

    def _start_bus(self):
        address = f"unix:path={os.path.join(self.root, 'bus')}"
        config = os.path.join(self.root, "session.conf")
        with open(config, "w") as f:
            f.write("<!DOCTYPE busconfig PUBLIC '-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN'"
                    " 'http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd'>\n"
                    f"<busconfig><type>session</type><listen>{address}</listen>"
                    "<policy context='default'><allow send_destination='*' eavesdrop='true'/>"
                    f"<allow eavesdrop='true'/><allow own='*'/></policy>{BUS_LIMITS}"
                    "</busconfig>\n")
        daemon = self._spawn(["dbus-daemon", "--nofork", "--print-address",
                              f"--config-file={config}"], "dbus", stdout=subprocess.PIPE)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        wait_for_bus_address(daemon, SERVICE_START_S, what="the session bus")
        import dbus
        self.bus = dbus.bus.BusConnection(address)

    def _start_services(self):
        self.records = os.path.join(self.root, "records")
        os.makedirs(self.records)
        self._services = self._spawn(
            ["/usr/bin/python3", os.path.abspath(__file__), "services", self.records], "services")
        wait_until(lambda: self.bus.name_has_owner(WATCHER_NAME)
                   and self.bus.name_has_owner("org.freedesktop.Notifications"), SERVICE_START_S,
                   what="the fake desktop services")

    def _start_keyring(self):
        keyring = self._spawn(["gnome-keyring-daemon", "--foreground", "--unlock",
                               "--components=secrets"], "keyring", stdin=subprocess.PIPE)
        keyring.stdin.write(KEYRING_PASSWORD.encode())
        keyring.stdin.close()
        wait_until(lambda: self.bus.name_has_owner("org.freedesktop.secrets"), SERVICE_START_S,
                   what="gnome-keyring on the bus")
        # The login collection is created by --unlock; prove it takes and gives back a secret.
        self.secret_store(["service", "orvalia-e2e", "username", "probe"], "probe-value")
        if self.secret_lookup(["service", "orvalia-e2e", "username", "probe"]) != "probe-value":
            raise HarnessError("the keyring does not store secrets")
        self.secret_clear(["service", "orvalia-e2e", "username", "probe"])

    # ----- keyring ---------------------------------------------------------------------------

    def _secret_tool(self, args, input_text=None):
        result = run_tool(["secret-tool", *args], self.env, timeout=20, check=False,
                          input_text=input_text)
        if result.returncode != 0:
            self.watch.check()  # a keyring that left the bus is named, not secret-tool's words
        return result

    def secret_store(self, attributes, value, label="orvalia e2e"):
        result = self._secret_tool(["store", f"--label={label}", *attributes], value)
        if result.returncode != 0:
            raise HarnessError(f"secret-tool store failed: {result.stderr.strip()}")

    def secret_lookup(self, attributes=TOKEN_ATTRIBUTES):
        """The stored secret, or None when there is none."""
        result = self._secret_tool(["lookup", *attributes])
        # Nothing stored: exit 1 and silence; anything said on stderr is a failure.
        if result.returncode != 0 and (result.stderr.strip() or result.returncode != 1):
            raise ToolFailed(f"secret-tool lookup exited {result.returncode}: "
                             f"{result.stderr.strip()}")
        return result.stdout if result.returncode == 0 else None

    def secret_clear(self, attributes=TOKEN_ATTRIBUTES):
        result = self._secret_tool(["clear", *attributes])
        if result.returncode != 0 and (result.stderr.strip() or result.returncode != 1):
            raise ToolFailed(f"secret-tool clear exited {result.returncode}: "
                             f"{result.stderr.strip()}")

    def lock_keyring(self):
        """Locks the login collection (secret-tool's own lock waits for a prompt)."""
        import dbus
        service = dbus.Interface(self.bus.get_object("org.freedesktop.secrets",
                                                     "/org/freedesktop/secrets"),
                                 "org.freedesktop.Secret.Service")
        service.Lock([dbus.ObjectPath("/org/freedesktop/secrets/collection/login")])

    # ----- the program ------------------------------------------------------------------------

    def start(self, *args, env=None, name=None):
        program = Program(self, list(args), {**self.env, **(env or {})},
                          name or f"red-orvalia-{len(self._programs) + 1}")
        self._programs.append(program)
        return program

    def run_tool(self, args, timeout=30):
        """Runs another executable inside the session; returns the CompletedProcess."""
        return subprocess.run(args, env=self.env, capture_output=True, text=True, timeout=timeout)

    def log_text(self):
        logs = os.path.join(self.env["XDG_STATE_HOME"], "app.redorvalia.desktop", "logs")
        text = ""
        if os.path.isdir(logs):
            for name in sorted(os.listdir(logs)):
                with open(os.path.join(logs, name), encoding="utf-8", errors="replace") as f:
                    text += f.read()
        return text

    # ----- windows ----------------------------------------------------------------------------

    def xdotool(self, *args, check=True):
        """Runs xdotool in the session; raises ToolFailed when it fails (with check)."""
        return xserver.xdotool(self.env, *args, check=check)

    def windows(self, visible_only=False):
        """The program's windows (by title); raises when xdotool fails."""
        return search_windows(self.env, f"^{WINDOW_TITLE}$", visible_only)

    def window_visible(self):
        return bool(self.windows(visible_only=True))

    def wait_window_visible(self, timeout=15.0):
        return wait_until(lambda: self.windows(visible_only=True), timeout,
                          what="the window to be shown")[0]

    def wait_window_hidden(self, timeout=10.0):
        wait_until(lambda: not self.window_visible(), timeout, what="the window to be hidden")

    def window_geometry(self, window):
        result = run_tool(["xwininfo", "-id", str(window)], self.env, timeout=10)
        info = {}
        for line in result.stdout.splitlines():
            key, _, value = line.strip().partition(":")
            info[key] = value.strip()
        return int(info["Width"]), int(info["Height"])

    def close_window(self, window):
        send_wm_delete(self.display, window)

    def screenshot(self, name):
        return xserver.screenshot(self.env, os.path.join(ARTIFACTS_DIR, f"{name}.png"))

    # ----- tray ---------------------------------------------------------------------------

    def tray_items(self):
        """Registered StatusNotifierItems as (bus name, object path)."""
        path = os.path.join(self.records, "tray.jsonl")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return [tuple(json.loads(line)) for line in f if line.strip()]

    def wait_tray(self, timeout=15.0):
        return wait_until(self.tray_items, timeout, what="the tray icon to register")[-1]

    def tray_properties(self, item=None):
        import dbus
        service, path = item or self.wait_tray()
        props = dbus.Interface(self.bus.get_object(service, path),
                               "org.freedesktop.DBus.Properties")
        return {str(k): v for k, v in props.GetAll("org.kde.StatusNotifierItem").items()}

    def tray_menu(self, item=None):
        """The menu's top-level entries as dicts with id, label and type, in order."""
        import dbus
        service, path = item or self.wait_tray()
        menu_path = self.tray_properties((service, path))["Menu"]
        menu = dbus.Interface(self.bus.get_object(service, menu_path), "com.canonical.dbusmenu")
        _, layout = menu.GetLayout(0, -1, [])
        entries = []
        for child in layout[2]:
            props = child[1]
            entries.append({"id": int(child[0]), "label": str(props.get("label", "")),
                            "type": str(props.get("type", "standard")),
                            "visible": bool(props.get("visible", True))})
        return entries, menu

    def stop_watcher(self):
        """The tray host goes away: the StatusNotifierWatcher leaves the bus and forgets its
        items."""
        self.watch.check()
        self._services.send_signal(signal.SIGUSR1)
        wait_until(lambda: not self.bus.name_has_owner(WATCHER_NAME), 15,
                   what="the StatusNotifierWatcher to leave the bus")

    def start_watcher(self):
        """A tray host starts (again): a StatusNotifierWatcher without items takes the name."""
        self.watch.check()
        self._services.send_signal(signal.SIGUSR2)
        wait_until(lambda: self.bus.name_has_owner(WATCHER_NAME), 15,
                   what="the StatusNotifierWatcher on the bus")

    def click_tray(self, label):
        import dbus
        entries, menu = self.tray_menu()
        for entry in entries:
            if entry["label"] == label:
                menu.Event(entry["id"], "clicked", dbus.String("", variant_level=1),
                           dbus.UInt32(int(time.time())))
                return
        raise HarnessError(f"no tray menu item {label!r} in {entries}")

    # ----- notifications ------------------------------------------------------------------

    def notifications(self):
        path = os.path.join(self.records, "notifications.jsonl")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return [json.loads(line) for line in f if line.strip()]

    def hold_notifications(self, seconds=30.0):
        """Makes the notification server hang: Notify calls from now on are recorded (with
        "held": true) but answered only after release_notifications() or `seconds`."""
        path = os.path.join(self.records, HOLD_FILE)
        with open(path + ".tmp", "w") as f:
            json.dump({"until": time.time() + seconds}, f)
        os.replace(path + ".tmp", path)

    def plain_text_notifications(self):
        """Makes the notification server one that shows bodies as plain text: it stops advertising
        body-markup from its next GetCapabilities answer on."""
        with open(os.path.join(self.records, PLAIN_FILE), "w"):
            pass

    def release_notifications(self):
        with contextlib.suppress(FileNotFoundError):
            os.remove(os.path.join(self.records, HOLD_FILE))

    def held_replies(self):
        """Held Notify calls answered so far: dicts with id and time."""
        path = os.path.join(self.records, "notify-replies.jsonl")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return [json.loads(line) for line in f if line.strip()]

    # ----- tear-down --------------------------------------------------------------------------

    def close(self, failing=False):
        """Ends the programs, then the services. Raises ServiceEnded when a service had ended
        before (whatever the scenario's own outcome), and HarnessError for sanitizer reports
        and processes that did not end (printed instead when the scenario failed)."""
        reports = []
        for program in self._programs:
            program.stop()
            reports += program.sanitizer_reports() + program.exit_faults
        ended = self.watch.first_ended()
        ended_report = self.watch.report(ended) if ended is not None else None
        self.watch.stop_all()
        self.watch.close()
        for process, log in reversed(self._processes):
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    os.killpg(process.pid, signal.SIGKILL)
                    process.wait()
            log.close()
        self._processes.clear()
        if os.environ.get("ORVALIA_E2E_KEEP"):
            print(f"kept {self.root}", file=sys.stderr)
        else:
            shutil.rmtree(self.root, ignore_errors=True)
        if ended_report is not None:
            if reports:
                print("sanitizer reports and processes that did not end:\n" +
                      "\n----\n".join(reports), file=sys.stderr)
            raise ServiceEnded(ended_report)
        services.check_active()  # the monitoring service and any other of the suite's own
        if reports:
            text = "sanitizer reports and processes that did not end:\n" + \
                "\n----\n".join(reports)
            if failing:
                print(text, file=sys.stderr)
            else:
                raise HarnessError(text)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close(failing=exc[0] is not None)
        return False


# ----- the fake desktop services process ------------------------------------------------------

def run_services(records):
    """A notification server that records every Notify call (and hangs on request), and a
    StatusNotifierWatcher that leaves the bus on SIGUSR1 and comes back on SIGUSR2.

    Like most desktops' servers it reads bodies as markup (it advertises body-markup until
    plain_text_notifications()): a record's "body" is the text it would show, "raw" what it got,
    and "markupError" is set when the body is not well-formed markup (then "body" is null)."""
    import dbus
    import dbus.service
    from dbus.mainloop.glib import DBusGMainLoop
    from gi.repository import GLib

    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()

    def record(name, entry):
        with open(os.path.join(records, name), "a") as f:
            f.write(json.dumps(entry, ensure_ascii=False) + "\n")

    def hold_over():
        """Whether Notify answers now: no hold asked for, or its time is up."""
        try:
            with open(os.path.join(records, HOLD_FILE)) as f:
                return time.time() >= json.load(f)["until"]
        except FileNotFoundError:
            return True

    def plain():
        return os.path.exists(os.path.join(records, PLAIN_FILE))

    def shown_text(body):
        """The text of a markup body, its tags dropped and its entities read; None if malformed."""
        import xml.etree.ElementTree as ElementTree
        try:
            return "".join(ElementTree.fromstring(f"<markup>{body}</markup>").itertext())
        except ElementTree.ParseError:
            return None

    class Notifications(dbus.service.Object):
        def __init__(self):
            super().__init__(bus, "/org/freedesktop/Notifications")
            self.next_id = 1
            self.held = []  # (nid, reply) of calls not answered yet

        @dbus.service.method("org.freedesktop.Notifications", in_signature="susssasa{sv}i",
                             out_signature="u", async_callbacks=("reply", "error"))
        def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout,
                   reply=None, error=None):
            nid = self.next_id
            self.next_id += 1
            entry = {"id": nid, "app": str(app), "title": str(summary), "body": str(body),
                     "raw": str(body), "time": time.time()}
            if not plain():
                entry["body"] = shown_text(str(body))
                if entry["body"] is None:
                    entry["markupError"] = True
            held = not hold_over()
            if held:
                entry["held"] = True
            record("notifications.jsonl", entry)
            if not held:
                reply(dbus.UInt32(nid))
                return
            if not self.held:
                GLib.timeout_add(100, self.answer_held)
            self.held.append((nid, reply))

        def answer_held(self):
            if not hold_over():
                return True
            for nid, reply in self.held:
                reply(dbus.UInt32(nid))
                record("notify-replies.jsonl", {"id": nid, "time": time.time()})
            self.held.clear()
            return False

        @dbus.service.method("org.freedesktop.Notifications", out_signature="as")
        def GetCapabilities(self):
            return ["body"] if plain() else ["body", "body-markup", "body-hyperlinks"]

        @dbus.service.method("org.freedesktop.Notifications", out_signature="ssss")
        def GetServerInformation(self):
            return ["orvalia-e2e-recorder", "orvalia", "1.0", "1.2"]

        @dbus.service.method("org.freedesktop.Notifications", in_signature="u")
        def CloseNotification(self, nid):
            self.NotificationClosed(nid, 3)

        @dbus.service.signal("org.freedesktop.Notifications", signature="uu")
        def NotificationClosed(self, nid, reason):
            pass

    WATCHER = WATCHER_NAME

    class Watcher(dbus.service.Object):
        def __init__(self):
            super().__init__(bus, "/StatusNotifierWatcher")
            self.items = []

        @dbus.service.method(WATCHER, in_signature="s", sender_keyword="sender")
        def RegisterStatusNotifierItem(self, service, sender=None):
            path = service if service.startswith("/") else "/StatusNotifierItem"
            name = sender if service.startswith("/") else service
            self.items.append(f"{name}{path}")
            record("tray.jsonl", [str(name), str(path)])
            self.StatusNotifierItemRegistered(f"{name}{path}")

        @dbus.service.method(WATCHER, in_signature="s")
        def RegisterStatusNotifierHost(self, service):
            pass

        @dbus.service.signal(WATCHER, signature="s")
        def StatusNotifierItemRegistered(self, item):
            pass

        @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
        def Get(self, interface, prop):
            return self.GetAll(interface)[prop]

        @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
        def GetAll(self, interface):
            return {"IsStatusNotifierHostRegistered": True, "ProtocolVersion": dbus.Int32(0),
                    "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s")}

    watcher = Watcher()
    keep = [Notifications(), watcher, dbus.service.BusName("org.freedesktop.Notifications", bus)]
    names = {WATCHER: dbus.service.BusName(WATCHER, bus)}

    def leave():
        if names.pop(WATCHER, None) is not None:
            bus.release_name(WATCHER)
            watcher.items.clear()
        return True

    def come_back():
        names[WATCHER] = dbus.service.BusName(WATCHER, bus)
        return True

    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, leave)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR2, come_back)
    GLib.MainLoop().run()
    del keep, names


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "services":
        run_services(sys.argv[2])
    else:
        print("usage: harness.py services <record-dir>", file=sys.stderr)
        sys.exit(2)
