"""Processes as /proc shows them."""

import os
import re
import subprocess


def live_children(pid):
    """(pid, command name) of the live (not zombie) direct children of pid."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # comm is in parentheses and may hold blanks; the parent pid is the 2nd field after it.
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[1]) == pid and fields[0] != "Z":
            found.append((int(name), comm))
    return found


def running(pid):
    """Whether pid is a process that has not ended (a stopped one counts as running)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def wine_processes(prefix, name):
    """Pids of the Windows processes of the Wine prefix folder `prefix` whose program is `name`
    (compared without case, as Windows does)."""
    marker = f"WINEPREFIX={prefix}".encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
            with open(f"/proc/{entry}/environ", "rb") as f:
                environ = f.read().split(b"\0")
        except OSError:
            continue
        program = re.split(rb"[\\/]", argv[0])[-1].lower()
        if program == name.lower().encode() and marker in environ:
            found.append(int(entry))
    return found


def arguments(pid):
    """The command line of pid; Wine pads a Windows process's with empty strings, dropped here."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            argv = f.read().decode(errors="replace")
    except OSError:
        return []
    return [part for part in argv.split("\0") if part]


def end_process(process, grace_s=5):
    """Ends a child started with subprocess: SIGTERM, then SIGKILL once grace_s has passed."""
    process.terminate()
    try:
        process.wait(timeout=grace_s)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
