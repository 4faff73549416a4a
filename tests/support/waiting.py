"""Waiting on what the system under test does, instead of sleeping."""

import time


class HarnessError(AssertionError):
    pass


def _check_services():
    # A wait for the program is a wait on the session's services too: when one of them ended,
    # the program can no longer do what is awaited, and the failure is the harness's.
    from support import services
    services.check_active()


def wait_until(predicate, timeout=10.0, interval=0.1, what="condition"):
    """Polls predicate until it returns a true value; returns it, or raises after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        _check_services()
        if time.monotonic() > deadline:
            raise HarnessError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(interval)


def stays(predicate, seconds, interval=0.1, what="condition"):
    """Where "nothing happens" is the behaviour there is no event to wait for: holds predicate
    true for `seconds`, raising the moment it fails (not only at the end). The caller first
    waits for a positive control, an event showing that what it watches would have seen the
    fault, so a short settle is enough."""
    deadline = time.monotonic() + seconds
    while True:
        _check_services()
        if not predicate():
            raise HarnessError(f"{what} stopped holding after "
                               f"{seconds - max(0.0, deadline - time.monotonic()):.1f}s")
        if time.monotonic() > deadline:
            return
        time.sleep(interval)
