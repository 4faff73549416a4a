"""The named checks of the suites that run as one script (the executable, the installers): each
check prints one line, a failed one goes on to the next, and the run ends with the summary line
"N passed, N failed" and its exit status."""

import sys
import time

from support.waiting import _check_services


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, name, ok, detail=""):
        if ok:
            self.passed += 1
            print(f"ok    {name}")
        else:
            self.failed += 1
            print(f"FAIL  {name}" + (f": {detail}" if detail else ""))
        sys.stdout.flush()
        return ok

    def equal(self, name, got, want):
        return self.check(name, got == want, f"got {got!r}, want {want!r}")

    def summary(self):
        """Prints the summary line; the exit status for it."""
        print(f"{self.passed} passed, {self.failed} failed")
        return 1 if self.failed else 0


def poll_for(condition, timeout_s, interval_s=0.25):
    """condition's first true value within timeout_s, else its last (false) value: the caller
    checks it, so a wait that runs out is a failed check rather than an exception."""
    deadline = time.monotonic() + timeout_s
    while True:
        value = condition()
        if value:
            return value
        _check_services()
        if time.monotonic() > deadline:
            return value
        time.sleep(interval_s)
