"""Resume from sleep and network changes: each brings one registration check, however many
signals come together. A stand-in logind on a private system bus sends PrepareForSleep; a route
added in the suite's own network namespace is the network change GNetworkMonitor reports.

Run with /usr/bin/python3 inside the suite's network namespace (see tests/e2e/run).
"""

import os
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import dbus  # noqa: E402
import dbus.lowlevel  # noqa: E402

import harness  # noqa: E402
import scenario_support as s  # noqa: E402
from test_location import SystemBus  # noqa: E402

LOGIND_NAME = "org.freedesktop.login1"
SETTLE_S = 2.0      # the program's wait for a burst of signals to end
PROMPT_S = 10.0     # signal to check at the service; a wide bound, not a measurement
QUIET_AFTER_S = SETTLE_S + 3.0  # how long a second check would have had to show up
ROUTES = [f"10.77.{n}.0/24" for n in range(10)]


class Logind:
    """Owns logind's name on the private system bus and sends its sleep signal."""

    def __init__(self, bus):
        self.connection = dbus.bus.BusConnection(bus.address)
        self.connection.request_name(LOGIND_NAME)

    def prepare_for_sleep(self, sleeping):
        message = dbus.lowlevel.SignalMessage("/org/freedesktop/login1",
                                              "org.freedesktop.login1.Manager", "PrepareForSleep")
        message.append(dbus.Boolean(sleeping), signature="b")
        self.connection.send_message(message)
        self.connection.flush()

    def close(self):
        self.connection.close()


def ip_route(action, route):
    subprocess.run(["ip", "route", action, route, "dev", "lo"], check=True, capture_output=True)


class Wake(s.ServiceScenario):
    SERVICE_LOG = "wake-service.log"

    def setUp(self):
        super().setUp()
        self.bus = SystemBus()
        self.addCleanup(self.bus.close)
        self.logind = Logind(self.bus)
        self.addCleanup(self.logind.close)

    def checks(self):
        return self.control.requests_log(method="GET", path=s.ESTADO_PATH)

    def start(self, desktop):
        _, program = self.start_registered_hidden(desktop)
        harness.wait_until(lambda: "watching for resume from sleep" in program.output(), 15,
                           what="the program to watch logind")
        self.assertEqual(len(self.checks()), 1, "the start's own check")
        return program

    def assert_one_more_check(self, since):
        found = self.control.wait_requests(2, method="GET", path=s.ESTADO_PATH,
                                           timeout_s=PROMPT_S)
        self.assertEqual(len(found), 2, f"no registration check after the signal: {found}")
        self.assertEqual(found[1]["status"], 200)
        self.assertGreaterEqual(found[1]["timeMs"] / 1000, since)
        time.sleep(QUIET_AFTER_S)  # a check that should not come has had its chance
        self.assertEqual(len(self.checks()), 2, self.checks())

    def route_change(self, routes):
        for route in routes:
            ip_route("add", route)
            self.addCleanup(ip_route, "del", route)

    def test_a_resume_brings_one_registration_check(self):
        with s.session("wake-resume", accessibility=False,
                       env={"DBUS_SYSTEM_BUS_ADDRESS": self.bus.address}) as desktop:
            self.start(desktop)
            self.logind.prepare_for_sleep(True)  # going to sleep asks nothing
            time.sleep(QUIET_AFTER_S)
            self.assertEqual(len(self.checks()), 1, self.checks())
            sent = time.time()
            self.logind.prepare_for_sleep(False)
            self.assert_one_more_check(sent)

    def test_a_network_change_brings_one_registration_check(self):
        with s.session("wake-network", accessibility=False,
                       env={"DBUS_SYSTEM_BUS_ADDRESS": self.bus.address}) as desktop:
            self.start(desktop)
            sent = time.time()
            self.route_change(ROUTES[:1])
            self.assert_one_more_check(sent)

    def test_a_burst_of_ten_brings_one_registration_check(self):
        with s.session("wake-burst", accessibility=False,
                       env={"DBUS_SYSTEM_BUS_ADDRESS": self.bus.address}) as desktop:
            self.start(desktop)
            sent = time.time()
            for route in ROUTES:
                self.logind.prepare_for_sleep(False)
                self.route_change([route])
            self.assert_one_more_check(sent)


if __name__ == "__main__":
    unittest.main()
