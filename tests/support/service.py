"""The local monitoring service (tools/monitoring-service) as the suites start it."""

import os
import re
import shutil
import sys
import tempfile

from support.services import ServiceWatch
from support.waiting import HarnessError

SOURCE_DIR = os.environ.get(
    "ORVALIA_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools", "monitoring-service"))
from control import start_service  # noqa: E402,F401


def build_service_target(build_dir):
    """(port, state dir) of the service a Linux build was configured for (its CMake cache)."""
    values = {}
    with open(os.path.join(build_dir, "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            match = re.match(r"(ORVALIA_SERVICE_ORIGIN|ORVALIA_TLS_CA_FILE):[A-Z]+=(.*)", line)
            if match:
                values[match.group(1)] = match.group(2).strip()
    origin = values.get("ORVALIA_SERVICE_ORIGIN", "")
    ca = values.get("ORVALIA_TLS_CA_FILE", "")
    match = re.fullmatch(r"https://127\.0\.0\.1:(\d+)", origin)
    if not match or not ca:
        raise HarnessError(
            f"{build_dir} does not point at a local service (origin {origin!r}, CA {ca!r}); "
            "configure it with the dev preset")
    return int(match.group(1)), os.path.dirname(ca)


SERVICE_NAME = "the monitoring service double (tools/monitoring-service)"


def watched(running, log_path):
    """Watches a started service until its stop(): a service that ends before is the harness's
    failure in every wait (see support.services)."""
    watch = ServiceWatch(f"monitoring service on port {running.port}").open()
    watch.add(SERVICE_NAME, running.process, log_path)
    stop = running.stop

    def stop_watched():
        watch.stopping(running.process)
        watch.close()
        return stop()
    running.stop = stop_watched
    return running


def start_build_service(build_dir, log_path, extra_args=()):
    """Starts the monitoring service on the port and state dir baked into a Linux build."""
    port, state_dir = build_service_target(build_dir)
    os.makedirs(state_dir, exist_ok=True)
    return watched(start_service(state_dir, port=port, stderr_path=log_path,
                                 extra_args=extra_args, python="/usr/bin/python3"), log_path)


class LocalService:
    """The monitoring service on a fixed port with a fresh state folder of its own (its CA is
    made there); stop() removes it."""

    def __init__(self, port, log_path):
        os.makedirs(os.path.dirname(log_path), exist_ok=True)
        self.state_dir = tempfile.mkdtemp(prefix="orvalia-svc-")
        self.running = watched(start_service(self.state_dir, port=port, stderr_path=log_path,
                                             python="/usr/bin/python3"), log_path)
        self.control = self.running.control
        self.ca = self.running.ca

    def stop(self):
        self.running.stop()
        shutil.rmtree(self.state_dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        return False
