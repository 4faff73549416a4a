"""The program's HTTP client against local TLS servers: whom it trusts, where it may go, and which
redirects it follows. Uses orvalia-http-probe, built with the program from the same client code.

Run with /usr/bin/python3:  ORVALIA_BUILD_DIR=build/dev /usr/bin/python3 -m unittest tests/e2e/test_http.py
"""

import http.server
import json
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import harness  # noqa: E402

PROBE = os.path.join(harness.BUILD_DIR, "host", "orvalia-http-probe")
SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


def make_pki(folder):
    """Three CAs; under the first a certificate for 127.0.0.1 and one for another name, under the
    third (which a private copy of the system bundle holds) one for 127.0.0.1."""
    for ca in ("ca", "other-ca", "system-ca"):
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{ca}.key",
                "-out", f"{ca}.pem", "-days", "2", "-subj", f"/CN=orvalia test {ca}", cwd=folder)
    for name, san, ca in (("right", "IP:127.0.0.1", "ca"), ("wrong", "DNS:other.example", "ca"),
                          ("system", "IP:127.0.0.1", "system-ca")):
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}.key", "-out",
                f"{name}.csr", "-subj", f"/CN={name}", cwd=folder)
        with open(os.path.join(folder, f"{name}.ext"), "w") as f:
            f.write(f"subjectAltName={san}\nbasicConstraints=CA:FALSE\n"
                    "extendedKeyUsage=serverAuth\n")
        openssl("x509", "-req", "-in", f"{name}.csr", "-CA", f"{ca}.pem", "-CAkey", f"{ca}.key",
                "-CAcreateserial", "-out", f"{name}.pem", "-days", "2", "-extfile",
                f"{name}.ext", cwd=folder)


class Server:
    """An HTTPS server on 127.0.0.1 that records requests and the connection each came on; paths
    under /redirect/ answer with the status and Location the test sets, everything else 200 with
    a small JSON body, closing the connection under /close/."""

    def __init__(self, folder, cert):
        self.requests = []
        self.ports = []  # the client's port of each request: one per connection
        self.redirects = {}
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def handle_any(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length).decode() if length else None
                server.requests.append({"method": self.command, "path": self.path, "body": body,
                                        "contentType": self.headers.get("Content-Type")})
                server.ports.append(self.client_address[1])
                if self.path in server.redirects:
                    status, location = server.redirects[self.path]
                    self.send_response(status)
                    self.send_header("Location", location)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                answer = json.dumps({"path": self.path}).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(answer)))
                if self.path.startswith("/close/"):
                    self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(answer)

            do_GET = do_POST = do_PUT = handle_any

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(folder, f"{cert}.pem"),
                                os.path.join(folder, f"{cert}.key"))
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.origin = f"https://127.0.0.1:{self.httpd.server_address[1]}"
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def probe(origin, ca, url, method=None, body=None, times=None, env=None):
    """The probe's answer; with times, the list of its answers to that many requests in a row."""
    args = [PROBE] + ([f"--times={times}"] if times else []) + [origin, ca, url] + \
        ([method] if method else []) + ([body] if body else [])
    result = subprocess.run(args, capture_output=True, text=True, timeout=60,
                            env={**os.environ, **(env or {})})
    if result.returncode != 0:
        raise harness.HarnessError(f"probe exit {result.returncode}: {result.stderr}")
    answers = [json.loads(line) for line in result.stdout.splitlines() if line.startswith("{")]
    return answers if times else answers[-1]


class HttpClientTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="ohttp-")
        make_pki(cls.folder)
        cls.ca = os.path.join(cls.folder, "ca.pem")
        cls.other_ca = os.path.join(cls.folder, "other-ca.pem")
        cls.right = Server(cls.folder, "right")
        cls.wrong = Server(cls.folder, "wrong")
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
        cls.wrong.close()
        cls.system.close()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def setUp(self):
        self.right.requests.clear()
        self.right.redirects.clear()
        self.wrong.requests.clear()

    def test_posts_reuse_an_open_connection_and_never_one_the_server_closed(self):
        origin = self.right.origin
        for path, connections in (("/kept", 1), ("/close/each", 3)):
            with self.subTest(path):
                self.right.requests.clear()
                self.right.ports.clear()
                answers = probe(origin, self.ca, origin + path, "POST", '{"n":1}', times=3)
                self.assertEqual([a.get("status") for a in answers], [200, 200, 200], answers)
                self.assertEqual(len(self.right.requests), 3, "each request goes out once")
                self.assertEqual(len(set(self.right.ports)), connections)

    def test_trusts_the_extra_ca_for_the_right_name_and_nothing_else(self):
        origin = self.right.origin
        self.assertEqual(probe(origin, self.ca, origin + "/a")["status"], 200)
        cases = [
            (origin, "", origin + "/a"),                         # system store only
            (origin, self.other_ca, origin + "/a"),              # another CA
            (origin, "/nonexistent/ca.pem", origin + "/a"),      # unreadable extra CA
            (self.wrong.origin, self.ca, self.wrong.origin + "/a"),  # the CA's, another name
        ]
        for allowed, ca, url in cases:
            with self.subTest(ca=ca, url=url):
                answer = probe(allowed, ca, url)
                self.assertIn("error", answer)
                self.assertNotIn("status", answer)
        self.assertEqual(self.wrong.requests, [], "no request goes out over a refused connection")

    def test_trusts_the_system_store_beside_the_extra_ca(self):
        origin = self.system.origin
        with_org_ca = {"SSL_CERT_FILE": self.bundle}
        for ca in (self.ca, ""):
            with self.subTest("a CA of the system store", extra_ca=ca):
                self.assertEqual(probe(origin, ca, origin + "/a", env=with_org_ca)["status"], 200)
        # The extra CA still counts with that store, and with the store no CA of its own does.
        self.assertEqual(probe(self.right.origin, self.ca, self.right.origin + "/a",
                               env=with_org_ca)["status"], 200)
        cases = [
            (origin, self.ca, {}),                                   # the CA not in the store
            (self.right.origin, "", with_org_ca),                    # an unknown CA
            (self.right.origin, self.other_ca, with_org_ca),         # an unknown CA, other extra
        ]
        for allowed, ca, env in cases:
            with self.subTest("refused", origin=allowed, extra_ca=ca, env=env):
                answer = probe(allowed, ca, allowed + "/a", env=env)
                self.assertIn("error", answer)
                self.assertNotIn("status", answer)

    def test_nothing_is_sent_off_the_allow_list(self):
        origin = self.right.origin
        for url in (self.wrong.origin + "/a", origin.replace("https:", "http:") + "/a",
                    origin.replace("127.0.0.1", "localhost") + "/a"):
            with self.subTest(url=url):
                answer = probe(origin, self.ca, url, "POST", "{}")
                self.assertIn("allow list", answer.get("error", ""))
        self.assertEqual(self.right.requests + self.wrong.requests, [])

    def test_redirects_are_followed_only_on_the_allow_list(self):
        origin = self.right.origin
        r = self.right.redirects
        r["/redirect/away"] = (302, self.wrong.origin + "/stolen")
        r["/redirect/plain"] = (301, origin.replace("https:", "http:") + "/stolen")
        r["/redirect/keep"] = (307, "/target")
        r["/redirect/see-other"] = (303, origin + "/target")
        r["/redirect/loop"] = (302, "/redirect/loop")

        for path in ("/redirect/away", "/redirect/plain"):
            with self.subTest(path=path):
                self.assertIn("redirect outside", probe(origin, self.ca, origin + path)["error"])
        self.assertEqual(self.wrong.requests, [])

        kept = probe(origin, self.ca, origin + "/redirect/keep", "POST", '{"a":1}')
        self.assertEqual(kept["status"], 200)
        self.assertEqual(self.right.requests[-1],
                         {"method": "POST", "path": "/target", "body": '{"a":1}',
                          "contentType": "application/json"})

        # A POST is never resent as a GET: the answer fails the exchange.
        for status in (301, 302, 303):
            with self.subTest(status=status):
                r["/redirect/see-other"] = (status, origin + "/target")
                self.right.requests.clear()
                seen = probe(origin, self.ca, origin + "/redirect/see-other", "POST", '{"a":1}')
                self.assertIn("not followed", seen.get("error", ""), seen)
                self.assertEqual([q["path"] for q in self.right.requests], ["/redirect/see-other"])
        seen = probe(origin, self.ca, origin + "/redirect/see-other")
        self.assertEqual(seen["status"], 200)
        self.assertEqual(self.right.requests[-1],
                         {"method": "GET", "path": "/target", "body": None, "contentType": None})

        self.assertIn("too many redirects",
                      probe(origin, self.ca, origin + "/redirect/loop")["error"])
        self.assertEqual([q["path"] for q in self.right.requests].count("/redirect/loop"), 11)


if __name__ == "__main__":
    unittest.main(verbosity=2)
