#!/usr/bin/env python3
"""The per-machine Windows Installer package: its tables, then Wine's msiexec.

First the tables of build/<preset>/red-orvalia-<version>-x64.msi as msiinfo reads them. Then one
pass through what a managed computer goes through, in a fresh prefix on a private Xvfb display:
an older build of the package (made here with a lower version and a program that says so) installed
with /qn and started at log-on (wineboot) from the machine-wide Run value (hidden, no per-user Run
value), the current one installed over the running copy (a major upgrade: one installation left;
the copy keeps running throughout, its shortcut still sends, and the new file takes its place at the
restart that the install asks for), another build of the same version and the older one refused,
and /x /qn removing everything. Every state is read back from the prefix (files, .lnk, `wine reg
query`, the running processes), not taken from msiexec's word.

Wine's msi.dll has no Restart Manager: a file in use is staged (PendingFileRenameOperations) and the
install ends with 3010. A restart of the computer is played as Windows plays it: the session ends
(wineboot --end-session --shutdown: the program gets WM_ENDSESSION), the system starts (wineboot
--restart: the staged files are moved into place), a person logs on (wineboot: the Run values).
Prints one line per check and "N passed, N failed"; exit status 1 on any failure.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "windows-e2e"))
import harness  # noqa: E402
from support.checks import Checks, poll_for  # noqa: E402
from support.processes import arguments, wine_processes  # noqa: E402
from harness import BUILD_DIR, SOURCE_DIR, LocalService, WineSession  # noqa: E402

PRODUCT = "RED Orvalia"
EXE_NAME = "red-orvalia.exe"
UPGRADE_CODE = "{8E4B6C2A-3F1D-4A57-9B0E-6D2C71F4A9E3}"
OLDER_VERSION = "0.1.3"
INSTALL_DIR = rf"C:\Program Files\{PRODUCT}"
INSTALLED_EXE = rf"{INSTALL_DIR}\{EXE_NAME}"
RUN_COMMAND = f'"{INSTALLED_EXE}" --hidden'
MACHINE_RUN_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Run"
USER_RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
UNINSTALL_ROOT = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
PANIC_PATH = "/desktop/panico"
SHORTCUT_OK = r"\[shortcut\] registrado: Control\+Alt\+P"
SHORTCUT_REGISTERED = "[shortcut] registrado"
MACHINE_WIDE_LOG = r"start at log-on: by the machine-wide Run value"
# Windows Installer's statuses as a Unix exit status (Wine passes the low byte on).
ERROR_INSTALL_FAILURE = 1603 & 0xFF
ERROR_SUCCESS_REBOOT_REQUIRED = 3010 & 0xFF
PENDING_KEY = r"HKLM\System\CurrentControlSet\Control\Session Manager"
CLOSE_LINE = r"ending: a close message[^\n]*\n[^\n]*exiting with status 0"
SESSION_END_LINE = r"ending: the session ends[^\n]*\n[^\n]*exiting with status 0"
SETTLE_S = 40




def wait_for(condition, timeout_s=SETTLE_S):
    return poll_for(condition, timeout_s)


# ----- the tables -------------------------------------------------------------------------------

def table(msi, name):
    """A table's rows as lists of columns (msiinfo export; the three header lines dropped)."""
    out = subprocess.run(["msiinfo", "export", str(msi), name], capture_output=True, text=True,
                         check=True).stdout
    return [line.rstrip("\r").split("\t") for line in out.splitlines()[3:] if line]


def check_tables(checks, msi, version):
    summary = subprocess.run(["msiinfo", "suminfo", str(msi)], capture_output=True, text=True,
                             check=True).stdout
    checks.check("summary: a 64-bit package (Template x64)",
                 re.search(r"^Template: x64;", summary, re.M), summary)
    properties = {row[0]: row[1] for row in table(msi, "Property") if len(row) > 1}
    for name, want in [("ProductVersion", version), ("UpgradeCode", UPGRADE_CODE),
                       ("ALLUSERS", "1"), ("ProductName", PRODUCT), ("Manufacturer", PRODUCT),
                       ("ARPPRODUCTICON", "RedOrvaliaIcon")]:
        checks.equal(f"property {name}", properties.get(name), want)

    directories = {row[0]: (row[1], row[2]) for row in table(msi, "Directory")}
    checks.equal("INSTALLDIR is RED Orvalia in ProgramFiles64Folder",
                 directories.get("INSTALLDIR"), ("ProgramFiles64Folder", PRODUCT))
    path, current = [], "CommonProgramsMenu"
    while directories.get(current, ("TARGETDIR",))[0] != "TARGETDIR":
        path.insert(0, directories[current][1])
        current = directories[current][0]
    checks.equal("the shortcut's folder is the Start menu of all users",
                 (current, path), ("CommonAppDataFolder", ["Microsoft", "Windows", "Start Menu",
                                                           "Programs"]))
    components = {row[0]: row for row in table(msi, "Component")}
    files = table(msi, "File")
    # Component columns: id, GUID, directory, attributes (256: 64-bit), condition, key path.
    component = components.get(files[0][1]) if len(files) == 1 else None
    checks.check("one file: red-orvalia.exe, the key of a 64-bit component of INSTALLDIR",
                 component is not None and files[0][2] == EXE_NAME and
                 component[2] == "INSTALLDIR" and component[5] == files[0][0] and
                 int(component[3]) & 0x100, f"{files} {components}")
    shortcuts = table(msi, "Shortcut")
    checks.check("one shortcut RED Orvalia to the file, with the icon",
                 len(shortcuts) == 1 and shortcuts[0][1:3] == ["CommonProgramsMenu", PRODUCT] and
                 shortcuts[0][4] == f"[#{files[0][0]}]" and shortcuts[0][8] == "RedOrvaliaIcon",
                 f"{shortcuts}")
    registry = {(row[1], row[2], row[3]): row[4] for row in table(msi, "Registry")}
    checks.equal("registry: the machine-wide Run value (HKLM)",
                 registry.get(("2", r"Software\Microsoft\Windows\CurrentVersion\Run", PRODUCT)),
                 '"[INSTALLDIR]red-orvalia.exe" --hidden')
    checks.equal("registry: the uninstall entry's icon",
                 registry.get(("2", r"Software\Microsoft\Windows\CurrentVersion\Uninstall"
                               r"\[ProductCode]", "DisplayIcon")), f"[#{files[0][0]}],0")
    upgrades = {row[6]: (row[1], row[2], int(row[4])) for row in table(msi, "Upgrade")
                if len(row) > 6}
    # Attributes: 1 migrate features, 2 only detect, 256 minimum inclusive.
    checks.equal("upgrade rows: older replaced, newer and same refused", upgrades,
                 {"WIX_UPGRADE_DETECTED": ("", version, 1),
                  "WIX_DOWNGRADE_DETECTED": (version, "", 2),
                  "SAME_OR_NEWER_DETECTED": (version, "", 258)})
    conditions = {row[0]: row[1] for row in table(msi, "LaunchCondition")}
    checks.equal("launch conditions: the refusals' messages", conditions, {
        "NOT WIX_DOWNGRADE_DETECTED": "Ya está instalada una versión más reciente de RED Orvalia.",
        "Installed OR NOT SAME_OR_NEWER_DETECTED OR WIX_DOWNGRADE_DETECTED":
            "Esta versión de RED Orvalia ya está instalada."})
    sequence = {row[0]: int(row[2]) for row in table(msi, "InstallExecuteSequence")}
    checks.check("the older installation is removed before the new files are written",
                 sequence.get("InstallValidate", 0) < sequence.get("RemoveExistingProducts", 0) <
                 sequence.get("InstallFiles", 0), f"{sequence}")
    # Running copies are Windows Installer's files in use (its Restart Manager in the installing
    # person's session, a restart for the others): no action of ours ends programs, which as
    # LocalSystem would end every user's copy.
    checks.equal("no custom action (nothing ends running copies but Windows Installer)",
                 custom_actions(msi), [])


def custom_actions(msi):
    tables = subprocess.run(["msiinfo", "tables", str(msi)], capture_output=True, text=True,
                            check=True).stdout.split()
    return table(msi, "CustomAction") if "CustomAction" in tables else []


# ----- the prefix -------------------------------------------------------------------------------

def older_program(current, version, output):
    """The program as an older release of it: the built executable with its version texts (the
    version block, the start-up log line) changed from `current` to `version`, of the same
    length."""
    if len(version) != len(current):
        raise harness.HarnessError(f"{version} and {current} differ in length")
    data = Path(harness.PROGRAM).read_bytes()
    for encoding in ("ascii", "utf-16-le"):
        data = data.replace(current.encode(encoding), version.encode(encoding))
    Path(output).write_bytes(data)
    return output


def processes(session, name):
    return wine_processes(session.prefix, name)


def entries(session):
    """The uninstall entries named RED Orvalia: {key: {value: data}}."""
    result = session.wine("reg", "query", UNINSTALL_ROOT, "/s", timeout=60)
    found, key, values = {}, None, {}
    for line in result.stdout.splitlines() + ["HKEY_END"]:
        if line.startswith("HKEY_"):
            if key and values.get("DisplayName") == PRODUCT:
                found[key] = values
            key, values = line.strip(), {}
            continue
        match = re.match(r"^\s+(.+?)\s{4}(REG_\w+)\s{4}(.*?)\r?$", line)
        if match:
            values[match[1]] = match[3]
    return found


def msiexec(session, checks, what, *args, log):
    """Runs msiexec with a verbose log; its exit status (low byte)."""
    windows_log = session.windows_path(log)
    result = session.wine("msiexec", *args, "/l*v", windows_log, timeout=180)
    checks.check(f"{what}: msiexec writes its /l*v log", Path(log).is_file() and
                 Path(log).stat().st_size > 0, str(log))
    return result.returncode


def log_text(path):
    data = Path(path).read_bytes() if Path(path).is_file() else b""
    for encoding in ("utf-16", "utf-8", "cp1252"):
        if encoding == "utf-16" and data[:2] != b"\xff\xfe":
            continue
        try:
            return data.decode(encoding)
        except UnicodeDecodeError:
            pass
    return ""


def build_package(version, output, exe=None):
    subprocess.run(["cmake", "-DWIXL=wixl", f"-DWXS={SOURCE_DIR}/packaging/windows/red-orvalia.wxs",
                    f"-DVERSION={version}", f"-DEXE={exe or harness.PROGRAM}",
                    f"-DICON={SOURCE_DIR}/icons/icon.ico", f"-DOUTPUT={output}",
                    "-P", f"{SOURCE_DIR}/cmake/BuildMsi.cmake"], check=True, capture_output=True)


class Sampler:
    """Counts the running copies every few hundred milliseconds while it is open."""

    def __init__(self, count):
        self.count = count
        self.samples = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while not self._stop.is_set():
            self.samples.append(self.count())
            self._stop.wait(0.05)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()
        self.samples.append(self.count())
        return False


def restart_computer(session):
    """The session ends, the system starts again (staged files moved), a person logs on."""
    for args in (["--end-session", "--shutdown"], ["--restart"], []):
        result = session.wine("wineboot", *args, timeout=120)
        if result.returncode != 0:
            raise harness.HarnessError(f"wineboot {' '.join(args)} exited {result.returncode}")


def check_wine(checks, msi, version, scratch):
    older = scratch / f"red-orvalia-{OLDER_VERSION}-x64.msi"
    rebuilt = scratch / f"red-orvalia-{version}-rebuilt-x64.msi"
    older_exe = older_program(version, OLDER_VERSION, scratch / EXE_NAME)
    build_package(OLDER_VERSION, older, exe=older_exe)
    build_package(version, rebuilt)

    with LocalService("service-windows-msi.log") as svc, \
            WineSession("msi", service=svc) as s:
        drive_c = Path(s.prefix) / "drive_c"
        install_dir = drive_c / "Program Files" / PRODUCT
        shortcut = drive_c / "ProgramData/Microsoft/Windows/Start Menu/Programs" / f"{PRODUCT}.lnk"
        running = lambda: processes(s, EXE_NAME)  # noqa: E731
        token = s.make_registered(svc)

        status = msiexec(s, checks, "older build", "/i", s.windows_path(older), "/qn",
                         log=scratch / "older.log")
        checks.equal(f"the {OLDER_VERSION} package installs with /qn, status 0", status, 0)
        checks.equal(f"one entry, version {OLDER_VERSION}",
                     [e.get("DisplayVersion") for e in entries(s).values()], [OLDER_VERSION])

        # Log-on: Wine's session start-up (wineboot) runs the Run values, as Windows does.
        checks.equal("nothing runs before the log-on", running(), [])
        s.wine("wineboot", timeout=120)
        started = wait_for(running)
        old_copy = None
        if checks.check("the log-on starts the program from the machine-wide value",
                        len(started) == 1 and arguments(started[0]) == [INSTALLED_EXE, "--hidden"],
                        str([arguments(pid) for pid in started or []])):
            old_copy = started[0]
            s.wait_log(SHORTCUT_OK, timeout=60)
            checks.check(f"the running copy is {OLDER_VERSION}",
                         re.search(rf"{PRODUCT} {re.escape(OLDER_VERSION)} starting", s.log_text()),
                         s.log_text()[-1500:])
            checks.check("it logs that the machine-wide value starts it",
                         re.search(MACHINE_WIDE_LOG, s.log_text()), s.log_text()[-1500:])
            # The shortcut registered above: the window would be up by now if it were shown.
            try:
                harness.stays(lambda: s.windows(visible_only=True) == [], 2,
                              what="no window shown")
                hidden = True
            except harness.HarnessError:
                hidden = False
            checks.check("started so it shows no window", hidden,
                         str(s.windows(visible_only=True)))
            checks.equal("and writes no per-user Run value", s.reg_query(USER_RUN_KEY, PRODUCT),
                         None)

        # The upgrade under the running copy, as a deployment tool runs it.
        with Sampler(lambda: len(running())) as copies:
            status = msiexec(s, checks, "upgrade", "/i", s.windows_path(msi), "/qn",
                             log=scratch / "upgrade.log")
        checks.equal(f"the {version} package installs over the running copy with /qn, status 3010 "
                     "(the file in use is replaced at the restart)", status,
                     ERROR_SUCCESS_REBOOT_REQUIRED)
        checks.check(f"a copy runs at every moment sampled ({len(copies.samples)} samples)",
                     copies.samples and min(copies.samples) == 1, str(copies.samples))
        checks.equal("the running copy is the one started at log-on", running(),
                     [old_copy] if old_copy else "a copy")
        pending = s.reg_query(PENDING_KEY, "PendingFileRenameOperations")
        checks.check("the new file is staged to replace red-orvalia.exe at the restart",
                     pending and INSTALLED_EXE.lower() in pending[1].lower(), str(pending))
        svc.control.clear_log()
        s.press_shortcut()
        panics = svc.control.wait_requests(1, method="POST", path=PANIC_PATH, timeout_s=20)
        checks.check("a shortcut press right after the upgrade sends the registered user's panic",
                     len(panics) == 1 and panics[0]["headers"].get("authorization") ==
                     f"Bearer {token}" and panics[0]["status"] == 200,
                     f"{panics} {s.log_text()[-1500:]}")

        installed = entries(s)
        checks.equal(f"one installation left, version {version}",
                     [e.get("DisplayVersion") for e in installed.values()], [version])
        entry = next(iter(installed.values()), {})
        checks.equal("the entry's publisher", entry.get("Publisher"), PRODUCT)
        checks.equal("the entry's icon is the program's", entry.get("DisplayIcon"),
                     f"{INSTALLED_EXE},0")
        checks.check("the entry uninstalls through msiexec",
                     re.match(r"(?i)^MsiExec\.exe /X\{[0-9A-F-]{36}\}$",
                              entry.get("UninstallString", "")), entry.get("UninstallString"))
        checks.equal("the machine-wide Run value", s.reg_query(MACHINE_RUN_KEY, PRODUCT),
                     ("REG_SZ", RUN_COMMAND))

        restart_computer(s)
        checks.check("the restart's end of session ends the old copy as \"Salir\" does",
                     re.search(SESSION_END_LINE, s.log_text()), s.log_text()[-1500:])
        after = wait_for(running)
        if checks.check("after the restart one copy runs, started hidden at log-on",
                        len(after) == 1 and after[0] != old_copy and
                        arguments(after[0]) == [INSTALLED_EXE, "--hidden"],
                        str([arguments(pid) for pid in after or []])):
            s.wait_log(rf"{PRODUCT} {re.escape(version)} starting", timeout=60)
            checks.check(f"the running copy is {version}", True)
        checks.check("the program is in Program Files as built",
                     (install_dir / EXE_NAME).is_file() and
                     (install_dir / EXE_NAME).read_bytes() == Path(harness.PROGRAM).read_bytes(),
                     str(install_dir))
        checks.equal("Program Files\\RED Orvalia holds the program only",
                     sorted(p.name for p in install_dir.iterdir()) if install_dir.is_dir() else None,
                     [EXE_NAME])
        link = shortcut.read_bytes() if shortcut.is_file() else b""
        checks.check("the all-users Start-menu shortcut starts it",
                     INSTALLED_EXE.encode("utf-16-le") in link or
                     INSTALLED_EXE.encode("latin-1") in link, str(shortcut))

        for what, package, log in [("another build of the same version", rebuilt, "same.log"),
                                   (f"the older version {OLDER_VERSION}", older, "older-again.log")]:
            status = msiexec(s, checks, what, "/i", s.windows_path(package), "/qn",
                             log=scratch / log)
            checks.equal(f"{what} is refused (1603)", status, ERROR_INSTALL_FAILURE)
            checks.equal(f"after {what}: still one installation of {version}",
                         [e.get("DisplayVersion") for e in entries(s).values()], [version])
        for log in ("same.log", "older-again.log"):
            text = log_text(scratch / log)
            checks.check(f"{log}: refused by the launch conditions, before any file is touched",
                         re.search(r"Action ended [^\n]*LaunchConditions\. Return value [^1]",
                                   text) and "InstallFiles" not in text, text[-1500:])

        # The management tool's removal. On Windows the Restart Manager closes the person's copy
        # first (the end-session messages, then WM_CLOSE); Wine's msi.dll has none and would leave
        # the file in use behind without staging its removal, so its close is played here.
        result = s.wine("taskkill", "/IM", EXE_NAME, timeout=30)
        checks.check("a close message ends the running copy as \"Salir\" does",
                     result.returncode == 0 and wait_for(lambda: not running(), 20) and
                     re.search(CLOSE_LINE, s.log_text()), f"{result.stdout} {s.log_text()[-800:]}")
        status = msiexec(s, checks, "removal", "/x", s.windows_path(msi), "/qn",
                         log=scratch / "remove.log")
        checks.equal("/x /qn removes the package, status 0", status, 0)
        checks.check("the program folder is gone", wait_for(lambda: not install_dir.exists()),
                     str(list(install_dir.iterdir())) if install_dir.exists() else "")
        checks.check("the shortcut is gone", not shortcut.exists())
        checks.equal("the uninstall entry is gone", entries(s), {})
        checks.equal("the machine-wide Run value is gone", s.reg_query(MACHINE_RUN_KEY, PRODUCT),
                     None)
        checks.equal("no per-user Run value either", s.reg_query(USER_RUN_KEY, PRODUCT), None)


def check_two_copies(checks, msi, setup, scratch):
    """The package and the per-user installer on one computer: the person's own copy starts at
    log-on, the package's steps aside; removing either leaves the other protecting."""
    with LocalService("service-windows-msi-two.log") as svc, \
            WineSession("msi-two", service=svc) as s:
        token = s.make_registered(svc)
        user_dir = Path(s.user_dir()) / "AppData/Local/Programs" / PRODUCT
        user_exe = (rf"C:\users\{Path(s.user_dir()).name}\AppData\Local\Programs\{PRODUCT}"
                    rf"\{EXE_NAME}")
        users = lambda: [pid for pid in processes(s, EXE_NAME)  # noqa: E731
                         if arguments(pid)[0].lower() != INSTALLED_EXE.lower()]
        machines = lambda: [pid for pid in processes(s, EXE_NAME)  # noqa: E731
                            if arguments(pid)[0].lower() == INSTALLED_EXE.lower()]

        def log_on():
            """The session ends and a new one starts; the copies running once it settles."""
            registered = s.log_text().count(SHORTCUT_REGISTERED)
            for args in (["--end-session", "--shutdown"], []):
                result = s.wine("wineboot", *args, timeout=120)
                if result.returncode != 0:
                    raise harness.HarnessError(f"wineboot {' '.join(args)}: {result.returncode}")
            # Past the shortcut's registration a copy that shows its window has shown it.
            wait_for(lambda: s.log_text().count(SHORTCUT_REGISTERED) > registered, 60)
            try:
                harness.stays(lambda: not s.windows(visible_only=True), 2, what="no window")
                return users(), machines(), True
            except harness.HarnessError:
                return users(), machines(), False

        checks.equal("both: the package installs with /qn",
                     msiexec(s, checks, "both", "/i", s.windows_path(msi), "/qn",
                             log=scratch / "two-msi.log"), 0)
        checks.equal("both: the per-user installer installs silently",
                     s.wine(str(setup), "/S", timeout=120).returncode, 0)
        checks.check("both: the per-user copy runs after its install", wait_for(users))
        checks.equal("both: the person's own copy writes its Run value",
                     wait_for(lambda: s.reg_query(USER_RUN_KEY, PRODUCT)),
                     ("REG_SZ", f'"{user_exe}" --hidden'))
        found_users, found_machines, hidden = log_on()
        checks.check("both: one process after a log-on, the person's own copy, no window",
                     len(found_users) == 1 and found_machines == [] and hidden,
                     f"{found_users} {found_machines} {s.windows(visible_only=True)}")
        checks.check("both: the package's copy logs that it steps aside",
                     "beside this person's own copy" in s.log_text(), s.log_text()[-1500:])

        own = found_users
        checks.equal("both: the package is removed with /qn, status 0",
                     msiexec(s, checks, "two-remove", "/x", s.windows_path(msi), "/qn",
                             log=scratch / "two-remove.log"), 0)
        checks.equal("both: removing the package leaves the person's copy running", users(), own)
        found_users, found_machines, hidden = log_on()
        checks.check("both: and starting at log-on", len(found_users) == 1 and
                     not found_machines and hidden, f"{found_users} {found_machines}")

        checks.equal("both: the package installs again",
                     msiexec(s, checks, "two-again", "/i", s.windows_path(msi), "/qn",
                             log=scratch / "two-again.log"), 0)
        uninstaller = user_dir / "uninstall.exe"
        checks.equal("both: the per-user copy is removed silently",
                     s.wine(str(uninstaller), "/S", timeout=120).returncode, 0)
        checks.check("both: removing it leaves the package's copy running",
                     wait_for(lambda: machines() and not users()),
                     f"{users()} {machines()}")
        checks.equal("both: with the registration both copies share",
                     s.host_command("token_get"), {"ok": True, "value": token})
        found_users, found_machines, hidden = log_on()
        checks.check("both: and starting at log-on", len(found_machines) == 1 and
                     not found_users and hidden, f"{found_users} {found_machines}")


def main():
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    checks = Checks()
    build_dir = Path(BUILD_DIR)
    cache = (build_dir / "CMakeCache.txt").read_text()
    version = re.search(r"^CMAKE_PROJECT_VERSION:\w+=(.*)$", cache, re.M)[1]
    msi = build_dir / f"red-orvalia-{version}-x64.msi"
    if not msi.is_file():
        print(f"windows-msi: {msi} is not built")
        print("0 passed, 1 failed")
        return 1
    scratch = Path(tempfile.mkdtemp(prefix="orvalia-msi-"))
    try:
        check_tables(checks, msi, version)
        check_wine(checks, msi, version, scratch)
        check_two_copies(checks, msi, build_dir / f"red-orvalia-{version}-setup.exe", scratch)
    except harness.HarnessError as error:
        checks.check("the Wine session", False, str(error))
    finally:
        harness.remove_template()
        evidence = Path(harness.ARTIFACTS_DIR) / "windows-msi"
        evidence.mkdir(parents=True, exist_ok=True)
        for log in scratch.glob("*.log"):
            shutil.copy(log, evidence)
        shutil.rmtree(scratch, ignore_errors=True)
    return checks.summary()


if __name__ == "__main__":
    sys.exit(main())
