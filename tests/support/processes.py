"""Processes as /proc shows them."""

import os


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
