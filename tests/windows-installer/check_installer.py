#!/usr/bin/env python3
"""The per-user installer under Wine, in a fresh prefix and on a private Xvfb display.

One pass through what a user's machine goes through, against the local monitoring service: a
device registered, a silent install that starts the program hidden, a silent upgrade over the
running program (which closes it with a close message, not /F, and starts the new one hidden, whose
shortcut sends the panic), a silent uninstall while it runs, then an interactive install whose
finish page starts the program and a last uninstall. Every state is read back from the prefix (files, .lnk, `wine reg query`, the vault
probe), not taken from the installer's word. Prints one line per check; exit status 1 on any
failure. Usage: check_installer.py <build dir>
"""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "windows-e2e"))
from harness import LocalService  # noqa: E402
from support import xserver  # noqa: E402
from support.checks import Checks, poll_for  # noqa: E402
from support.processes import arguments, wine_processes  # noqa: E402
from support.xserver import ToolFailed, search_windows  # noqa: E402

PRODUCT = "RED Orvalia"
EXE_NAME = "red-orvalia.exe"
UNINSTALL_KEY = rf"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\{PRODUCT}"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
APPROVED_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"
REGISTRATION_CODE = "KTRM204-7"
APP_ID = "app.redorvalia.desktop"
PANIC_PATH = "/desktop/panico"
FOCUS_TITLE = "orvalia-focus"
# The program's last lines when a close message ends it.
CLOSE_LINE = r"ending: a close message \(WM_CLOSE\)[^\n]*\n[^\n]*exiting with status 0"
WEBVIEW2_MISSING = ("Falta Microsoft Edge WebView2 Runtime. La ventana de RED Orvalia necesita "
                    "Microsoft Edge WebView2 Runtime y este equipo no lo tiene")
WEBVIEW2_HINT = "developer.microsoft.com/microsoft-edge/webview2"
WEBVIEW2_PAGE_TEXT = "y este equipo no lo tiene"  # on the runtime page; ASCII for the command line
WEBVIEW2_POLICY = r"Software\Policies\Microsoft\Edge\WebView2\BrowserExecutableFolder"
WEBVIEW2_CLIENT_STATE = \
    r"Software\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
INSTALLER_TITLE = f"Instalación de {PRODUCT}"  # its window's title begins so
FINISH_RUN_TEXT = f"Ejecutar {PRODUCT}"  # the finish page's "run the program" box
TRAY_TITLE = "Wine System Tray"
REG_MISSING = re.compile(r"unable to find the specified registry (key|value)", re.I)

WINE_TIMEOUT_S = 120
SETTLE_TIMEOUT_S = 40
POLL_S = 0.25
# Where "nothing happens" is checked, after an event that shows the watch would see it.
QUIET_S = 1.5




def wait_for(condition, timeout_s=SETTLE_TIMEOUT_S):
    return poll_for(condition, timeout_s, POLL_S)


def stays(condition, seconds=QUIET_S):
    """Whether condition holds all through `seconds` (checked at every poll)."""
    deadline = time.monotonic() + seconds
    while condition():
        if time.monotonic() > deadline:
            return True
        time.sleep(POLL_S)
    return False


class Prefix:
    """A fresh Wine prefix and the Windows view of it."""

    def __init__(self, root, display):
        self.root = root
        self.env = dict(os.environ, WINEPREFIX=str(root), WINEDEBUG="-all", DISPLAY=display,
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        subprocess.run(["wineboot", "-i"], env=self.env, check=True, timeout=WINE_TIMEOUT_S,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.local_app_data = self.unix_path(self.expand("%LOCALAPPDATA%"))
        self.start_menu = self.unix_path(self.expand("%APPDATA%")) / \
            "Microsoft/Windows/Start Menu/Programs"

    def wine(self, *args):
        """Runs a Windows program to its end; a hung one counts as exit status None."""
        try:
            return subprocess.run(["wine", *args], env=self.env, capture_output=True, text=True,
                                  errors="replace", timeout=WINE_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            return subprocess.CompletedProcess(args, None, "", "timed out")

    def install(self, *args):
        """Runs an installer or uninstaller; its exit status. Output is not read: a program it
        starts would hold the pipes open."""
        try:
            return subprocess.run(["wine", *args], env=self.env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, timeout=WINE_TIMEOUT_S).returncode
        except subprocess.TimeoutExpired:
            return None

    def start(self, *args):
        return subprocess.Popen(["wine", *args], env=self.env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    def expand(self, text):
        return self.wine("cmd", "/c", "echo", text).stdout.strip()

    def unix_path(self, windows_path):
        out = subprocess.run(["winepath", "-u", windows_path], env=self.env, capture_output=True,
                             text=True, check=True).stdout.strip()
        return Path(out)

    def reg_values(self, key):
        """The values of a key as {name: (type, data)}; None when the key does not exist."""
        result = self.wine("reg", "query", key)
        if result.returncode != 0:
            if REG_MISSING.search(result.stdout + result.stderr):
                return None
            raise ToolFailed(f"reg query {key} exited {result.returncode}: "
                             f"{(result.stderr or result.stdout).strip()}")
        values = {}
        for line in result.stdout.splitlines():
            match = re.match(r"^ {4}(.*?) {4}(REG_\w+) {4}(.*?)\r?$", line)
            if match:
                values[match[1]] = (match[2], match[3])
        return values

    def processes(self, name):
        return wine_processes(self.root, name)

    arguments = staticmethod(arguments)

    def program_log(self):
        """The program's log files, oldest first."""
        folder = self.local_app_data / APP_ID / "logs"
        files = sorted(folder.glob("*"), key=lambda f: f.stat().st_mtime) if folder.is_dir() else []
        return "".join(f.read_text(encoding="utf-8", errors="replace") for f in files)

    def windows_path(self, unix_path):
        return "Z:" + str(Path(unix_path).resolve()).replace("/", "\\")

    def shutdown(self):
        subprocess.run(["wineserver", "-k"], env=self.env, timeout=WINE_TIMEOUT_S)


def visible_windows(display, title):
    """Visible X windows whose name matches `title`; raises when xdotool fails."""
    return [str(w) for w in search_windows(dict(os.environ, DISPLAY=display), title, True)]


def press_shortcut(prefix, display, focus_tool):
    """Control+Alt+P with a small Wine window of ours holding the X focus (Wine delivers
    WM_HOTKEY only then)."""
    env = dict(os.environ, DISPLAY=display)
    if not visible_windows(display, f"^{FOCUS_TITLE}$"):
        prefix.start(str(focus_tool), FOCUS_TITLE)
    windows = wait_for(lambda: visible_windows(display, f"^{FOCUS_TITLE}$"))
    if not windows:
        raise ToolFailed("the focus window did not show")
    window = windows[0]
    xserver.xdotool(env, "windowraise", window)
    xserver.xdotool(env, "mousemove", "--window", window, "20", "20")
    xserver.xdotool(env, "click", "1")
    xserver.xdotool(env, "windowfocus", "--sync", window)
    if not wait_for(lambda: xserver.xdotool(env, "getwindowfocus").stdout.strip() == window, 5):
        raise ToolFailed("the focus window did not take the focus")
    xserver.xdotool(env, "key", "--clearmodifiers", "ctrl+alt+p")


def lnk_target_mentions(lnk, path):
    """Whether a shell link names `path` (Windows form) in its ANSI or UTF-16 strings."""
    data = lnk.read_bytes()
    return path.encode("latin-1") in data or path.encode("utf-16-le") in data


def install_log(install_dir):
    path = install_dir / "install.log"
    return path.read_bytes().decode("utf-16", "replace") if path.is_file() else ""


def check_webview2_lookup(checks, prefix, setup, install_dir):
    """Silent installs, each with one more place holding a stand-in runtime: the installer's log
    names the source the program would use (variable, policy HKLM then HKCU, installed runtime per
    machine then per user); a folder without the runtime's DLL is passed over."""
    drive_c = prefix.unix_path("C:\\")

    def runtime_folder(name, with_dll=True):
        folder = drive_c / "wv2" / name / "EBWebView" / "x64"
        folder.mkdir(parents=True, exist_ok=True)
        if with_dll:
            (folder / "EmbeddedBrowserWebView.dll").write_bytes(b"")
        return rf"C:\wv2\{name}"

    def reg_add(key, name, data, *view):
        prefix.wine("reg", "add", key, "/v", name, "/d", data, "/f", *view)

    env = {}
    cases = [
        ("per-user installed runtime", lambda: reg_add(
            rf"HKCU\{WEBVIEW2_CLIENT_STATE}", "EBWebView", runtime_folder("user"), "/reg:32"),
         "user", "el runtime instalado para el usuario"),
        ("per-machine installed runtime", lambda: reg_add(
            rf"HKLM\{WEBVIEW2_CLIENT_STATE}", "EBWebView", runtime_folder("machine"), "/reg:32"),
         "machine", "el runtime instalado para el equipo"),
        ("a policy folder without the DLL is passed over", lambda: reg_add(
            rf"HKLM\{WEBVIEW2_POLICY}", EXE_NAME, runtime_folder("empty", with_dll=False)),
         "machine", "el runtime instalado para el equipo"),
        ("the user's policy", lambda: reg_add(
            rf"HKCU\{WEBVIEW2_POLICY}", EXE_NAME, runtime_folder("user-policy")),
         "user-policy", "la directiva del usuario (HKCU)"),
        ("the machine's policy before the user's", lambda: reg_add(
            rf"HKLM\{WEBVIEW2_POLICY}", EXE_NAME, runtime_folder("machine-policy")),
         "machine-policy", "la directiva del equipo (HKLM)"),
        ("the variable first", lambda: env.update(
            WEBVIEW2_BROWSER_EXECUTABLE_FOLDER=runtime_folder("variable")),
         "variable", "la variable WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"),
    ]
    for what, place, folder, source in cases:
        place()
        status = subprocess.run(["wine", str(setup), "/S"], env=dict(prefix.env, **env),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                timeout=WINE_TIMEOUT_S).returncode
        last = install_log(install_dir).strip().splitlines()[-1:]
        checks.equal(f"runtime lookup, {what}: the log names it",
                     (status, last), (0, [rf"WebView2 Runtime: C:\wv2\{folder} ({source})"]))


def stored_token(checks, prefix, probe, when):
    """The device token as the program's own vault reads it (None when there is none)."""
    result = prefix.wine(str(probe), "token_get")
    try:
        answer = json.loads(result.stdout.strip().splitlines()[-1])
    except (ValueError, IndexError):
        answer = None
    if not checks.check(f"{when}: the vault probe answers", isinstance(answer, dict) and
                        answer.get("ok") is True, result.stdout + result.stderr):
        return "no answer"
    return answer.get("value")


def main():
    # ctest's timeout ends the suite with SIGTERM: still take the X server and Wine down.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    build_dir = Path(sys.argv[1])
    checks = Checks()
    cache = (build_dir / "CMakeCache.txt").read_text()
    version = re.search(r"^CMAKE_PROJECT_VERSION:\w+=(.*)$", cache, re.M)[1]
    setup = build_dir / f"red-orvalia-{version}-setup.exe"
    built_exe = build_dir / "host" / EXE_NAME
    probe = build_dir / "tests/windows-tools/orvalia-vault-probe.exe"
    wait_control = build_dir / "tests/windows-tools/orvalia-wait-control.exe"
    ca_import = build_dir / "tests/windows-tools/orvalia-ca-import.exe"
    focus_tool = build_dir / "tests/windows-tools/orvalia-focus-window.exe"
    for needed in (setup, built_exe, probe, wait_control, ca_import, focus_tool):
        if not needed.is_file():
            print(f"windows-installer: {needed} is not built")
            print("0 passed, 1 failed")
            return 1

    xvfb, display = xserver.start_xvfb(new_session=False)
    scratch = Path(tempfile.mkdtemp(prefix="orvalia-installer-"))
    prefix = None
    svc = None
    try:
        svc = LocalService("service-windows-installer.log")
        prefix = Prefix(scratch / "prefix", display)
        trusted = prefix.wine(str(ca_import), prefix.windows_path(svc.ca))
        if trusted.returncode != 0:
            raise ToolFailed(f"ca-import: {trusted.stdout} {trusted.stderr}")
        token = svc.control.mint_token(REGISTRATION_CODE)["token"]
        install_dir = prefix.local_app_data / "Programs" / PRODUCT
        win_install_dir = prefix.expand("%LOCALAPPDATA%") + rf"\Programs\{PRODUCT}"
        win_exe = rf"{win_install_dir}\{EXE_NAME}"
        shortcut = prefix.start_menu / f"{PRODUCT}.lnk"
        running = lambda: prefix.processes(EXE_NAME)

        stored = prefix.wine(str(probe), "token_set", token)
        checks.check("a device token is stored before installing", '"ok":true' in stored.stdout,
                     stored.stdout + stored.stderr)
        checks.equal("the stored token reads back",
                     stored_token(checks, prefix, probe, "before install"), token)

        # Silent install: files, shortcut, entry; the program started hidden.
        checks.equal("silent install exits with 0", prefix.install(str(setup), "/S"), 0)
        checks.check("the program is installed as built",
                     (install_dir / EXE_NAME).is_file() and
                     (install_dir / EXE_NAME).read_bytes() == built_exe.read_bytes(),
                     f"{install_dir / EXE_NAME}")
        checks.check("the uninstaller is installed beside it",
                     (install_dir / "uninstall.exe").is_file())
        checks.check("the Start-menu shortcut exists and starts the installed program",
                     shortcut.is_file() and lnk_target_mentions(shortcut, win_exe), str(shortcut))
        entry = prefix.reg_values(UNINSTALL_KEY) or {}
        uninstaller = rf'"{win_install_dir}\uninstall.exe"'
        for name, want in [
            ("DisplayName", ("REG_SZ", PRODUCT)),
            ("DisplayVersion", ("REG_SZ", version)),
            ("Publisher", ("REG_SZ", PRODUCT)),
            ("DisplayIcon", ("REG_SZ", f"{win_exe},0")),
            ("InstallLocation", ("REG_SZ", win_install_dir)),
            ("UninstallString", ("REG_SZ", uninstaller)),
            ("QuietUninstallString", ("REG_SZ", f"{uninstaller} /S")),
            ("NoModify", ("REG_DWORD", "0x1")),
            ("NoRepair", ("REG_DWORD", "0x1")),
        ]:
            checks.equal(f"uninstall entry {name}", entry.get(name), want)
        log = install_log(install_dir)
        checks.check("without the WebView2 runtime the silent install logs the notice",
                     WEBVIEW2_MISSING in log and WEBVIEW2_HINT in log, log)

        # Exec returns once the process exists, and the installer has ended.
        started = wait_for(running)
        checks.check("a silent install starts the program with --hidden",
                     started and all(prefix.arguments(pid) == [win_exe, "--hidden"]
                                     for pid in started),
                     str([prefix.arguments(pid) for pid in started or []]))
        run_value = wait_for(lambda: (prefix.reg_values(RUN_KEY) or {}).get(PRODUCT))
        checks.equal("the program writes its Run value", run_value,
                     ("REG_SZ", f'"{win_exe}" --hidden'))
        # The tray icon comes with the program's start-up: past it, a window would show.
        checks.check("the program's tray icon shows",
                     wait_for(lambda: visible_windows(display, f"^{TRAY_TITLE}$")))
        checks.check("started with --hidden it shows no window",
                     stays(lambda: not visible_windows(display, f"^{PRODUCT}$")))

        # A silent upgrade over the running program closes it politely and starts the new one,
        # hidden.
        before = set(running())
        checks.equal("silent install over the running program exits with 0",
                     prefix.install(str(setup), "/S"), 0)
        checks.check("the program file is in place after the upgrade",
                     (install_dir / EXE_NAME).read_bytes() == built_exe.read_bytes())
        checks.check("the running program was ended",
                     wait_for(lambda: not before & set(running())))
        checks.check("by a close message, not /F: it wrote its exit line",
                     len(re.findall(CLOSE_LINE, prefix.program_log())) == 1,
                     prefix.program_log()[-1500:])
        restarted = wait_for(running)
        checks.check("the upgraded program is started again with --hidden",
                     restarted and all(prefix.arguments(pid)[1:] == ["--hidden"]
                                       for pid in restarted),
                     str([prefix.arguments(pid) for pid in restarted]))
        checks.check("its tray icon shows again",
                     wait_for(lambda: visible_windows(display, f"^{TRAY_TITLE}$")))
        checks.check("and shows no window",
                     stays(lambda: not visible_windows(display, f"^{PRODUCT}$")))
        # Past its start-up check the new copy has registered the shortcut.
        wait_for(lambda: prefix.program_log().count("[shortcut] registrado") >= 2)
        press_shortcut(prefix, display, focus_tool)
        panics = svc.control.wait_requests(1, method="POST", path=PANIC_PATH, timeout_s=20)
        checks.check("its shortcut sends the panic",
                     len(panics) == 1 and panics[0]["headers"].get("authorization") ==
                     f"Bearer {token}" and panics[0]["status"] == 200,
                     f"{panics} {prefix.program_log()[-1500:]}")

        # Silent uninstall, as a management tool would run it, with the program running.
        checks.check("the program runs before uninstalling", running())
        # As Explorer records it when the user turns the start-up entry off.
        added = prefix.wine("reg", "add", APPROVED_KEY, "/v", PRODUCT, "/t", "REG_BINARY", "/d",
                            "030000000000000000000000", "/f")
        if added.returncode != 0:
            raise ToolFailed(f"reg add {APPROVED_KEY} failed: {added.stdout} {added.stderr}")
        quiet = (prefix.reg_values(UNINSTALL_KEY) or {}).get("QuietUninstallString", ("", ""))[1]
        command = re.match(r'^"([^"]+)" (.*)$', quiet)
        if checks.check("QuietUninstallString is a quoted program and arguments", command, quiet):
            prefix.install(command[1], *command[2].split())
        checks.check("the install folder is removed", wait_for(lambda: not install_dir.exists()),
                     str(install_dir))
        # The uninstaller works from a copy in the temporary folder; let it finish.
        wait_for(lambda: not prefix.processes("Au_.exe"))
        checks.equal("the running program was ended", running(), [])
        checks.check("by a close message too",
                     len(re.findall(CLOSE_LINE, prefix.program_log())) == 2,
                     prefix.program_log()[-1500:])
        checks.check("the Start-menu shortcut is removed", not shortcut.exists())
        checks.equal("the uninstall entry is removed", prefix.reg_values(UNINSTALL_KEY), None)
        checks.equal("the Run value is removed",
                     (prefix.reg_values(RUN_KEY) or {}).get(PRODUCT), None)
        checks.equal("Explorer's start-up record is removed",
                     (prefix.reg_values(APPROVED_KEY) or {}).get(PRODUCT), None)
        checks.equal("the device token is removed",
                     stored_token(checks, prefix, probe, "after uninstall"), None)

        # Interactive install: the finish page starts the program.
        installer = prefix.start(str(setup))
        checks.check("the interactive installer installs the program",
                     wait_for(lambda: (install_dir / EXE_NAME).is_file()))
        # xdotool's pattern does not match "ó" in the title: none in the pattern.
        window = wait_for(lambda: visible_windows(display, f"^Instalaci.{{1,2}}n de {PRODUCT}"))
        if checks.check("the interactive installer shows its window", window):
            # Without the runtime a page says so after the files; "Siguiente" goes on.
            page = prefix.wine(str(wait_control), INSTALLER_TITLE, WEBVIEW2_PAGE_TEXT,
                               str(SETTLE_TIMEOUT_S * 1000))
            if checks.equal("a page between the files and the finish page says the runtime is "
                            "missing", page.returncode, 0):
                xserver.screenshot(dict(os.environ, DISPLAY=display),
                                   str(build_dir / "windows-installer-webview2.png"))
                xserver.xdotool(dict(os.environ, DISPLAY=display), "windowfocus", "--sync",
                                window[0], "key", "Return", timeout=30)
            # The finish page comes up with "run the program" ticked and its button the default.
            finish = prefix.wine(str(wait_control), INSTALLER_TITLE, FINISH_RUN_TEXT,
                                 str(SETTLE_TIMEOUT_S * 1000))
            if checks.equal("the installer shows its finish page", finish.returncode, 0):
                xserver.xdotool(dict(os.environ, DISPLAY=display), "windowfocus", "--sync",
                                window[0], "key", "Return", timeout=30)
        try:
            installer.wait(timeout=SETTLE_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            installer.kill()
        checks.equal("the interactive installer exits with 0", installer.returncode, 0)
        started = wait_for(running)
        checks.check("an interactive install starts the program with --hidden",
                     started and all(prefix.arguments(pid)[1:] == ["--hidden"] for pid in started),
                     str([prefix.arguments(pid) for pid in started or []]))
        checks.check("not registered any more, the program shows its window",
                     wait_for(lambda: visible_windows(display, f"^{PRODUCT}$")))

        prefix.install(str(install_dir / "uninstall.exe"), "/S")
        checks.check("the last uninstall removes the folder",
                     wait_for(lambda: not install_dir.exists()))
        wait_for(lambda: not prefix.processes("Au_.exe"))
        checks.equal("and ends the program", running(), [])

        check_webview2_lookup(checks, prefix, setup, install_dir)
        prefix.install(str(install_dir / "uninstall.exe"), "/S")
        checks.check("the lookup's installs are removed",
                     wait_for(lambda: not install_dir.exists()))
    except ToolFailed as failure:  # what the checks read could not be read: the pass ends here
        checks.check("every helper tool works", False, str(failure))
    finally:
        if prefix:
            prefix.shutdown()
        if svc:
            svc.stop()
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(scratch, ignore_errors=True)

    return checks.summary()


if __name__ == "__main__":
    sys.exit(main())
