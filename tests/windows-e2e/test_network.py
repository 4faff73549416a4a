"""red-orvalia.exe under Wine when the connection of its last exchange has died while idle (its
packets dropped with nft in the suite's own network namespace): the next panic goes out at once.

Run as root (the suite's private network namespace lets nft drop packets there)."""

import socket
import subprocess
import time
import unittest

import harness
from harness import SERVICE_PORT, LocalService, WineSession

PANIC_PATH = "/desktop/panico"
ESTADO_PATH = "/mobile/estado"
SHORTCUT_OK = r"\[shortcut\] registrado: Control\+Alt\+P"
PROMPT_S = 3.0
IDLE_S = 10  # how long the connection sits idle (and dead) before the press
TABLE = "orvalia_dead"


def established_ports():
    out = subprocess.run(["ss", "-tnH", "state", "established", f"( dport = :{SERVICE_PORT} )"],
                         capture_output=True, text=True, check=True).stdout
    return sorted({int(line.split()[2].rsplit(":", 1)[1]) for line in out.splitlines() if line})


def nft(*args):
    # A namespace of the suite's own holds the loopback interface only.
    if [name for _, name in socket.if_nameindex()] != ["lo"]:
        raise harness.HarnessError("nft would change the machine's own packet filter: run the "
                                   "suite as root through tests/windows-e2e/run (a network "
                                   "namespace of its own)")
    subprocess.run(["nft", *args], check=True, capture_output=True, text=True)


class DeadConnectionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.svc = LocalService("service-network.log")
        cls.control = cls.svc.control

    @classmethod
    def tearDownClass(cls):
        cls.svc.stop()

    def test_a_connection_that_died_while_idle_holds_up_no_panic(self):
        self.control.reset()
        s = WineSession("dead-connection", service=self.svc)
        self.addCleanup(s.close)
        s.make_registered(self.svc)
        program = s.start("--hidden", name="first")
        s.wait_log(SHORTCUT_OK, timeout=40, program=program)
        checks = self.control.wait_requests(1, method="GET", path=ESTADO_PATH, timeout_s=30)
        self.assertEqual([c["status"] for c in checks], [200])
        s.tray_window()

        # Whatever connection the start-up check left open dies without a word.
        ports = established_ports()
        print(f"connections open to the service after the check: {len(ports)}")
        nft("add", "table", "inet", TABLE)
        self.addCleanup(nft, "delete", "table", "inet", TABLE)
        nft("add", "chain", "inet", TABLE, "out", "{ type filter hook output priority 0 ; }")
        for port in ports:
            nft("add", "rule", "inet", TABLE, "out", "tcp", "sport", str(port), "drop")
            nft("add", "rule", "inet", TABLE, "out", "tcp", "dport", str(port), "drop")
        time.sleep(IDLE_S)  # the computer sits idle

        self.control.clear_log()
        s.focus_helper()
        pressed = time.time()
        s.press("ctrl+alt+p")
        [panic] = self.control.wait_requests(1, method="POST", path=PANIC_PATH, timeout_s=40)
        took = panic["timeMs"] / 1000 - pressed
        print(f"press to request past a dead connection: {took:.2f} s")
        self.assertLess(took, PROMPT_S)
        self.assertEqual(panic["status"], 200)
        self.assertTrue(program.alive())


if __name__ == "__main__":
    unittest.main()
