"""A private dbus-daemon, used once it listens."""

import os
import select
import time

from .waiting import HarnessError


def wait_for_address(process, timeout_s, what="the bus"):
    """The address a dbus-daemon started with --print-address (stdout a pipe) prints. It prints
    it after listen(); its socket file exists from bind(), when a connect is still refused."""
    deadline = time.monotonic() + timeout_s
    line = b""
    while not line.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([process.stdout], [], [], left)[0]:
            raise HarnessError(f"{what}: no address from dbus-daemon within {timeout_s} s")
        piece = os.read(process.stdout.fileno(), 4096)
        if not piece:
            raise HarnessError(f"{what}: dbus-daemon ended before it listened "
                               f"(status {process.wait()})")
        line += piece
    return line.decode().strip()
