"""The harness itself: a service of the session that ends during a scenario makes the scenario
fail as the harness's failure, naming the service, how it ended and the end of its log, rather
than as a fault of the program or not at all.

Run with /usr/bin/python3 (see tests/e2e/run).
"""

import os
import signal
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import harness  # noqa: E402
import scenario_support as s  # noqa: E402


class ServiceWatching(s.ServiceScenario):
    SERVICE_LOG = "harness-service.log"

    def test_a_keyring_that_ends_mid_scenario_fails_it_naming_the_keyring(self):
        # SIGTERM: the daemon quits cleanly (status 0), as it does when its bus goes away.
        for sent, how in ((signal.SIGKILL, "killed by SIGKILL"), (signal.SIGTERM, "exit status 0")):
            with self.subTest(signal=sent.name):
                in_scenario = None
                with self.assertRaises(harness.ServiceEnded) as caught:
                    with s.session(f"keyring-{sent.name}", accessibility=False) as desktop:
                        self.start_registered_hidden(desktop)
                        keyring = desktop.service("keyring")
                        os.kill(keyring.pid, sent)  # as something outside the session would
                        keyring.wait(15)
                        # The scenario's next steps stop on the keyring, not on what the
                        # program did without it.
                        try:
                            s.press_shortcut(desktop)
                            s.wait_notification(desktop, "Pánico enviado")
                            desktop.secret_lookup()
                        except harness.HarnessError as error:
                            in_scenario = error
                            raise
                self.assertIsInstance(in_scenario, harness.ServiceEnded)
                self.assertIn("gnome-keyring-daemon", str(in_scenario))
                report = str(caught.exception)
                self.assertIn("harness failure", report)
                self.assertIn(f"gnome-keyring-daemon (the keyring) (pid {keyring.pid})", report)
                self.assertIn(how, report)
                self.assertIn(f"session 'keyring-{sent.name}'", report)
                self.assertIn("the end of its log", report)

    def test_a_scenario_that_passes_still_fails_when_a_service_ended(self):
        # Nothing in the body waits: the session's close() is what reports the bus.
        with self.assertRaises(harness.ServiceEnded) as caught:
            with s.session("bus-ends", accessibility=False) as desktop:
                bus = desktop.service("dbus")
                os.kill(bus.pid, signal.SIGKILL)
                bus.wait(10)
        self.assertIn("dbus-daemon (the session bus)", str(caught.exception))
        self.assertIn("killed by SIGKILL", str(caught.exception))


if __name__ == "__main__":
    unittest.main()
