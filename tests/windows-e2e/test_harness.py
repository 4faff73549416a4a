"""The harness itself: Wine's server or the X server ending during a scenario makes it fail as
the harness's failure, naming the service and how it ended."""

import os
import signal
import unittest

import harness


class ServiceWatching(unittest.TestCase):
    def test_a_wineserver_that_ends_fails_the_session_naming_it(self):
        in_scenario = None
        with self.assertRaises(harness.ServiceEnded) as caught:
            with harness.WineSession("server-ends") as session:
                server = session._wineserver
                os.kill(server.pid, signal.SIGKILL)  # as something outside the session would
                server.wait(15)
                try:  # a wait of the scenario stops on the ended server, not at its bound
                    harness.wait_until(lambda: False, 60, what="something the program does")
                except harness.HarnessError as error:
                    in_scenario = error
                    raise
        self.assertIsInstance(in_scenario, harness.ServiceEnded)
        report = str(caught.exception)
        self.assertIn(f"wineserver (Wine's server of the prefix) (pid {server.pid})", report)
        self.assertIn("killed by SIGKILL", report)
        self.assertIn("harness failure", report)


if __name__ == "__main__":
    unittest.main()
