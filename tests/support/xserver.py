"""The X server of a test session and the X11 tools the suites drive it with.

A tool that fails raises ToolFailed: "xdotool failed" never reads as "no such window".
"""

import ctypes
import os
import subprocess

from support import services
from support.waiting import HarnessError, _check_services, wait_until

SCREEN = "1024x768x24"
# -noreset: by default the server resets when its last client leaves and refuses connections
# for a moment; the suites' short-lived clients (xdotool, xprop, import) leave all the time, so
# a program connecting just then would find no display.
XVFB_OPTIONS = ["-nolisten", "tcp", "-noreset"]
BAD_WINDOW_RETRIES = 3
START_S = 30  # an event wait: long enough for a machine loaded twice over


class ToolFailed(HarnessError):
    pass


def start_xvfb(log=None, number=None, new_session=True, screen=SCREEN):
    """Starts Xvfb on a free display (or :number); (process, ":N") once it accepts clients.
    Its output goes to the file object `log` (or nowhere)."""
    sink = log if log is not None else subprocess.DEVNULL
    if number is not None:
        process = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", screen,
                                    *XVFB_OPTIONS], stdout=sink, stderr=sink,
                                   start_new_session=new_session)
        display = f":{number}"
        env = dict(os.environ, DISPLAY=display)
        wait_until(lambda: process.poll() is not None or subprocess.run(
            ["xdotool", "getdisplaygeometry"], env=env, capture_output=True).returncode == 0,
            START_S, what=f"Xvfb on {display}")
        if process.poll() is not None:
            raise HarnessError(f"Xvfb {display} ended: "
                               f"{services.describe_status(process.returncode)}; the end of its "
                               f"output:\n{services.log_tail(getattr(log, 'name', None))}")
        return process, display
    read_fd, write_fd = os.pipe()
    process = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", screen,
                                *XVFB_OPTIONS], pass_fds=(write_fd,), stdout=sink, stderr=sink,
                               start_new_session=new_session)
    os.close(write_fd)
    with os.fdopen(read_fd) as f:
        number = f.readline().strip()
    if not number:
        try:
            process.wait(timeout=START_S)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        log_path = getattr(log, "name", None)
        if log is not None:
            log.flush()
        raise HarnessError(f"Xvfb did not start: {services.describe_status(process.returncode)}; "
                           f"the end of its output:\n{services.log_tail(log_path)}")
    return process, f":{number}"


def free_display_number(first=200):
    """A display number no X server of this machine (or /tmp namespace) holds."""
    for number in range(first, first + 500):
        if not os.path.exists(f"/tmp/.X{number}-lock") and \
                not os.path.exists(f"/tmp/.X11-unix/X{number}"):
            return number
    raise HarnessError("no free X display number")


def run_tool(args, env, timeout=30, check=True, input_text=None):
    """Runs a helper tool to its end; with check, raises ToolFailed unless it exits with 0."""
    try:
        result = subprocess.run(args, env=env, capture_output=True, text=True, errors="replace",
                                timeout=timeout, input=input_text)
    except FileNotFoundError:
        raise ToolFailed(f"{args[0]} is not installed") from None
    except subprocess.TimeoutExpired:
        raise ToolFailed(f"{' '.join(args)} did not end within {timeout}s") from None
    if check and result.returncode != 0:
        _check_services()  # a tool fails when the X server or a bus it needs has gone
        raise ToolFailed(f"{' '.join(args)} exited {result.returncode}: "
                         f"{(result.stderr or result.stdout).strip()[-2000:]}")
    return result


def xdotool(env, *args, check=True, timeout=15):
    return run_tool(["xdotool", *args], env, timeout=timeout, check=check)


def search_windows(env, pattern, visible_only=False):
    """X windows whose name matches the regular expression `pattern`.

    xdotool search exits 1 both when nothing matches and when it fails, so the same call first
    reads the screen size: a run that did not print it, or said anything on stderr, failed."""
    args = ["getdisplaygeometry", "search"] + (["--onlyvisible"] if visible_only else []) + \
        ["--name", pattern]
    for attempt in range(BAD_WINDOW_RETRIES):
        result = xdotool(env, *args, check=False)
        lines = result.stdout.split("\n")
        answered = len(lines[0].split()) == 2 and all(p.isdigit() for p in lines[0].split())
        if answered and not result.stderr.strip() and result.returncode in (0, 1):
            return [int(w) for w in " ".join(lines[1:]).split()]
        # A window that went away while the tool read it: the walk is told again.
        if "BadWindow" not in result.stderr or attempt == BAD_WINDOW_RETRIES - 1:
            _check_services()
            raise ToolFailed(f"xdotool {' '.join(args)} failed (exit {result.returncode}): "
                             f"{(result.stderr or result.stdout).strip()[-2000:]}")
    return []


def window_info(env, window, _again=True):
    """xwininfo's fields of a window ("Width", "Absolute upper-left X", …), or None when the
    window no longer exists (it went away after the search that found it); any other failure
    raises ToolFailed."""
    result = run_tool(["xwininfo", "-id", str(window)], env, timeout=15, check=False)
    if result.returncode != 0:
        if "No such window" in result.stderr or "BadWindow" in result.stderr:
            return None
        # xwininfo asks several questions: a window destroyed between them fails a later one.
        # Asked again, a window that is gone says so at the first.
        if _again and "Can't get translated coordinates" in result.stderr:
            return window_info(env, window, _again=False)
        _check_services()
        raise ToolFailed(f"xwininfo -id {window} exited {result.returncode}: "
                         f"{(result.stderr or result.stdout).strip()[-2000:]}")
    return dict((key.strip(), value.strip()) for key, _, value in
                (line.partition(":") for line in result.stdout.splitlines() if ":" in line))


def screenshot(env, path, window="root", timeout=20):
    """Saves a window (or the whole screen) as PNG with ImageMagick's import; returns path."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    run_tool(["import", "-window", str(window), path], env, timeout=timeout)
    return path


class _XClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessage), ("pad", ctypes.c_long * 24)]


def send_wm_delete(display, window):
    """Asks a window to close the way a window manager does (WM_DELETE_WINDOW); Wine turns it
    into the window's close command."""
    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                ctypes.POINTER(_XEvent)]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = xlib.XOpenDisplay(display.encode())
    if not dpy:
        raise HarnessError(f"cannot open display {display}")
    try:
        event = _XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = xlib.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = xlib.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        if not xlib.XSendEvent(dpy, window, 0, 0, ctypes.byref(event)):
            raise HarnessError("XSendEvent failed")
        xlib.XFlush(dpy)
    finally:
        xlib.XCloseDisplay(dpy)
