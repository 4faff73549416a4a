"""Processes as /proc shows them."""

import os
import re
import select
import signal
import subprocess
import time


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


class Held:
    """A process that is not our child, held by a pidfd: a signal sent through it reaches that
    process and never one that took its pid after it ended, and it reads as ended the moment
    the process ends."""

    def __init__(self, pid, fd):
        self.pid = pid
        self.fd = fd

    def ended(self):
        return bool(select.select([self.fd], [], [], 0)[0])

    def kill(self, sig=signal.SIGKILL):
        try:
            signal.pidfd_send_signal(self.fd, sig)
        except ProcessLookupError:
            pass

    def close(self):
        os.close(self.fd)


def hold(pid, command_prefix="", environment_entry=None):
    """A Held for pid if it is a live process whose command name starts with command_prefix
    and, when environment_entry ("NAME=value") is given, whose environment holds it; None
    otherwise (ended, or its pid now belongs to something else). A pid is taken again within
    minutes on a busy machine (pid_max is often 32768), and a name alone does not tell one
    run of a program from another's, such as another suite's."""
    try:
        fd = os.pidfd_open(pid)
    except (ProcessLookupError, OSError):
        return None
    held = Held(pid, fd)
    # Read after the pidfd is open: a live process that matches is the one the pidfd holds.
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        environ = []
        if environment_entry is not None:
            with open(f"/proc/{pid}/environ", "rb") as f:
                environ = f.read().split(b"\0")
    except OSError:
        comm = None
    if (comm is None or held.ended() or not comm.startswith(command_prefix)
            or (environment_entry is not None and environment_entry.encode() not in environ)):
        held.close()
        return None
    return held


def wait_ended(held, timeout_s):
    """Waits until every Held has ended (on their pidfds, no polling); those still running."""
    deadline = time.monotonic() + timeout_s
    left = [h for h in held if not h.ended()]
    while left:
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            break
        select.select([h.fd for h in left], [], [], remaining)
        left = [h for h in left if not h.ended()]
    return left
