"""The program's HTTP client (libsoup) against local TLS servers: the client contract
(support.http_contract), and what only this client has: an extra CA file beside the system store,
and kept-alive connections. Uses orvalia-http-probe, built with the program from the same client
code.

Run with /usr/bin/python3:  ORVALIA_BUILD_DIR=build/dev /usr/bin/python3 -m unittest tests/e2e/test_http.py
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import harness  # noqa: E402
from support.http_contract import HttpClientContract  # noqa: E402
from support.tls_servers import Server, make_pki  # noqa: E402

PROBE = os.path.join(harness.BUILD_DIR, "host", "orvalia-http-probe")
SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"


def probe(origin, ca, url, method=None, body=None, times=None, env=None, concurrent=None):
    """The probe's answer; with times, the list of its answers to that many requests in a row;
    with concurrent, the list of its answers to GETs of those addresses at once."""
    args = [PROBE] + ([f"--times={times}"] if times else []) + [origin, ca] + \
        (["--concurrent", *concurrent] if concurrent else [url]) + \
        ([method] if method else []) + ([body] if body else [])
    result = subprocess.run(args, capture_output=True, text=True, timeout=90,
                            env={**os.environ, **(env or {})})
    if result.returncode != 0:
        raise harness.HarnessError(f"probe exit {result.returncode}: {result.stderr}")
    lines = [line for line in result.stdout.splitlines() if line.startswith(("{", "[{"))]
    if concurrent:
        return json.loads(lines[-1])
    answers = [json.loads(line) for line in lines]
    return answers if times else answers[-1]


class SoupHttpClientContract(HttpClientContract, unittest.TestCase):

    @classmethod
    def start_client(cls):
        cls.ca = os.path.join(cls.pki, "ca.pem")

    def probe(self, origin, url, method=None, body=None):
        return probe(origin, self.ca, url, method, body)

    def probe_concurrent(self, origin, urls):
        return probe(origin, self.ca, None, concurrent=urls)


class SoupHttpClientTrustAndConnectionsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="ohttp-")
        make_pki(cls.folder)
        cls.ca = os.path.join(cls.folder, "ca.pem")
        cls.other_ca = os.path.join(cls.folder, "other-ca.pem")
        cls.right = Server(cls.folder, "right")
        cls.system = Server(cls.folder, "system")
        # The computer's trust with an organisation's own CA added to it.
        cls.bundle = os.path.join(cls.folder, "system-bundle.pem")
        with open(cls.bundle, "wb") as out:
            for part in (SYSTEM_BUNDLE, os.path.join(cls.folder, "system-ca.pem")):
                with open(part, "rb") as f:
                    out.write(f.read())

    @classmethod
    def tearDownClass(cls):
        cls.right.close()
        cls.system.close()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def setUp(self):
        self.right.forget()

    def test_posts_reuse_an_open_connection_and_never_one_the_server_closed(self):
        origin = self.right.origin()
        for path, connections in (("/kept", 1), ("/close/each", 3)):
            with self.subTest(path):
                self.right.forget()
                answers = probe(origin, self.ca, origin + path, "POST", '{"n":1}', times=3)
                self.assertEqual([a.get("status") for a in answers], [200, 200, 200], answers)
                self.assertEqual(len(self.right.requests), 3, "each request goes out once")
                self.assertEqual(len(set(self.right.ports)), connections)

    def test_trusts_the_extra_ca_and_nothing_else(self):
        origin = self.right.origin()
        self.assertEqual(probe(origin, self.ca, origin + "/a")["status"], 200)
        for ca in ("", self.other_ca, "/nonexistent/ca.pem"):  # system store only, another CA,
            with self.subTest(ca=ca):                           # an unreadable extra CA
                answer = probe(origin, ca, origin + "/a")
                self.assertIn("error", answer)
                self.assertNotIn("status", answer)
        self.assertEqual(len(self.right.requests), 1,
                         "no request goes out over a refused connection")

    def test_trusts_the_system_store_beside_the_extra_ca(self):
        origin = self.system.origin()
        right = self.right.origin()
        with_org_ca = {"SSL_CERT_FILE": self.bundle}
        for ca in (self.ca, ""):
            with self.subTest("a CA of the system store", extra_ca=ca):
                self.assertEqual(probe(origin, ca, origin + "/a", env=with_org_ca)["status"], 200)
        # The extra CA still counts with that store, and with the store no CA of its own does.
        self.assertEqual(probe(right, self.ca, right + "/a", env=with_org_ca)["status"], 200)
        cases = [
            (origin, self.ca, {}),                      # the CA not in the store
            (right, "", with_org_ca),                   # an unknown CA
            (right, self.other_ca, with_org_ca),        # an unknown CA, other extra
        ]
        for allowed, ca, env in cases:
            with self.subTest("refused", origin=allowed, extra_ca=ca, env=env):
                answer = probe(allowed, ca, allowed + "/a", env=env)
                self.assertIn("error", answer)
                self.assertNotIn("status", answer)


if __name__ == "__main__":
    unittest.main(verbosity=2)
