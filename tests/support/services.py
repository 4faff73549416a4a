"""The services a harness starts for a session (X server, buses, keyring, desktop doubles, the
monitoring service, Wine's server), watched while the session lasts.

A service that ends on its own is the harness's failure, not the program's: every wait of
support.waiting checks the watched services, so the scenario stops at once with a ServiceEnded
that names the service, its exit status or signal and the end of its log, and the session's
close() raises it too, so a scenario whose service died never passes.
"""

import os
import signal
import threading
import time

from support.waiting import HarnessError

LOG_TAIL_CHARS = 1500

_lock = threading.Lock()
_active = []  # the ServiceWatch of every open session


class ServiceEnded(HarnessError):
    """A service of the test session ended while the session was in use."""


def describe_status(returncode):
    """Popen's returncode as a person reads it."""
    if returncode is None:
        return "still running"
    if returncode < 0:
        try:
            name = signal.Signals(-returncode).name
        except ValueError:
            name = f"signal {-returncode}"
        return f"killed by {name}"
    return f"exit status {returncode}"


def log_tail(path, limit=LOG_TAIL_CHARS):
    if not path:
        return "(no log)"
    try:
        with open(path, "rb") as f:
            f.seek(0, os.SEEK_END)
            size = f.tell()
            f.seek(max(0, size - limit))
            text = f.read().decode("utf-8", "replace").strip()
    except OSError as error:
        return f"(its log {path} cannot be read: {error})"
    return text if text else "(its log is empty)"


class Service:
    """One started process: a subprocess.Popen, its name and its log file."""

    def __init__(self, name, process, log_path=None):
        self.name = name
        self.process = process
        self.log_path = log_path
        self.stopping = False  # set by whoever ends it on purpose

    def ended(self):
        return not self.stopping and self.process.poll() is not None

    def report(self, session, opened):
        return (f"harness failure, not the program's: the service {self.name} (pid "
                f"{self.process.pid}) of the session {session!r} ended, "
                f"{describe_status(self.process.returncode)} (seen "
                f"{time.monotonic() - opened:.1f}s into the session); the end of its log "
                f"({self.log_path}):\n{log_tail(self.log_path)}")


class ServiceWatch:
    """The services of one session. open() makes every wait check them; close() stops that."""

    def __init__(self, session):
        self.session = session
        self.opened = time.monotonic()
        self.services = []
        self._sources = []  # callables giving more (name, Popen, log path) entries

    def add(self, name, process, log_path=None):
        service = Service(name, process, log_path)
        self.services.append(service)
        return service

    def add_source(self, source):
        """source() lists (name, Popen, log path) of services kept elsewhere (read on each
        check, so a suite that appends to its session's own list is watched as well)."""
        self._sources.append(source)

    def _all(self):
        known = {id(s.process) for s in self.services}
        for source in self._sources:
            for name, process, log_path in source():
                if id(process) not in known:
                    known.add(id(process))
                    self.add(name, process, log_path)
        return self.services

    def stopping(self, process):
        """Marks a service as being ended on purpose (by the session or a scenario)."""
        for service in self._all():
            if service.process is process:
                service.stopping = True

    def stop_all(self):
        for service in self._all():
            service.stopping = True

    def first_ended(self):
        return next((s for s in self._all() if s.ended()), None)

    def check(self):
        """Raises ServiceEnded when a service ended that nobody ended on purpose."""
        service = self.first_ended()
        if service is not None:
            raise ServiceEnded(self.report(service))

    def report(self, service):
        return service.report(self.session, self.opened)

    def open(self):
        with _lock:
            _active.append(self)
        return self

    def close(self):
        with _lock:
            if self in _active:
                _active.remove(self)


def check_active():
    """Raises ServiceEnded for the first open session that lost a service."""
    with _lock:
        watches = list(_active)
    for watch in watches:
        watch.check()
