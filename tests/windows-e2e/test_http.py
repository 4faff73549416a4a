"""The Windows program's HTTP client (WinHTTP) against local TLS servers under Wine: whom it
trusts, where it may go, which redirects it follows and how long a silent server can hold it.
Uses orvalia-http-probe, built from the same client code as the program.

Run with /usr/bin/python3 (ports are picked freely, so no private network is needed):
    ORVALIA_BUILD_DIR=build/windows-dev /usr/bin/python3 -m unittest tests/windows-e2e/test_http.py
"""

import http.server
import json
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import harness  # noqa: E402

REQUEST_BOUND_S = 20.0  # HTTP_REQUEST_TIMEOUT_MS


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


def make_pki(folder):
    """Two CAs (only "ca" trusted in the prefix); certificates for localhost under each."""
    for ca in ("ca", "other-ca"):
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{ca}.key",
                "-out", f"{ca}.pem", "-days", "2", "-subj", f"/CN=orvalia wine test {ca}",
                cwd=folder)
    for name, ca in (("right", "ca"), ("untrusted", "other-ca")):
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}.key", "-out",
                f"{name}.csr", "-subj", "/CN=localhost", cwd=folder)
        with open(os.path.join(folder, f"{name}.ext"), "w") as f:
            f.write("subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n"
                    "extendedKeyUsage=serverAuth\n")
        openssl("x509", "-req", "-in", f"{name}.csr", "-CA", f"{ca}.pem", "-CAkey", f"{ca}.key",
                "-CAcreateserial", "-out", f"{name}.pem", "-days", "2", "-extfile",
                f"{name}.ext", cwd=folder)


def tls_context(folder, name):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(folder, f"{name}.pem"), os.path.join(folder, f"{name}.key"))
    return context


class Server:
    """An HTTPS server on localhost that records requests. /redirect/... answers with the status
    and Location the test set; /hang answers nothing for longer than the client waits; /status/N
    answers N (with a body it should not have for 204, 205
    and 304); /long/N/announced and /long/N/chunked answer N bytes at 20 MiB/s, recording how many
    went out before the client left; anything else 200 with a JSON body and a mixed-case custom
    header."""

    def __init__(self, folder, cert="right"):
        self.requests = []
        self.redirects = {}
        self.long_sent = []  # bytes of each long answer written before the client went away
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def handle_any(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length).decode() if length else None
                server.requests.append({"method": self.command, "path": self.path, "body": body,
                                        "contentType": self.headers.get("Content-Type")})
                if self.path in server.redirects:
                    status, location = server.redirects[self.path]
                    self.send_response(status)
                    self.send_header("Location", location)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                if self.path == "/hang":
                    time.sleep(REQUEST_BOUND_S + 10)
                    return
                if self.path.startswith("/long/"):
                    _, _, size, how = self.path.split("/")
                    size, chunked, sent = int(size), how == "chunked", 0
                    self.send_response(200)
                    self.send_header("Content-Type", "application/json")
                    self.send_header("Transfer-Encoding" if chunked else "Content-Length",
                                     "chunked" if chunked else str(size))
                    self.end_headers()
                    piece = b"x" * 65536
                    try:
                        while sent < size:
                            self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece) if chunked
                                             else piece)
                            sent += len(piece)
                            time.sleep(len(piece) / (20 << 20))
                    except OSError:
                        pass
                    server.long_sent.append(sent)
                    self.close_connection = True
                    return
                if self.path.startswith("/status/"):
                    status = int(self.path.split("/")[2])
                    self.send_response(status)
                    if status not in (204, 304):
                        self.send_header("Content-Length", "5")
                        self.end_headers()
                        self.wfile.write(b"extra")
                    else:
                        self.end_headers()
                    return
                answer = json.dumps({"path": self.path, "method": self.command}).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("X-Orvalia-MixedCase", "Kept")
                self.send_header("Content-Length", str(len(answer)))
                self.end_headers()
                self.wfile.write(answer)

            do_GET = do_POST = do_PUT = do_HEAD = handle_any

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.httpd.socket = tls_context(folder, cert).wrap_socket(self.httpd.socket,
                                                                   server_side=True)
        self.port = self.httpd.server_address[1]
        self.origin = f"https://localhost:{self.port}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class SilentListener:
    """Accepts TCP connections and never says anything; counts them. With tls=True it completes
    the handshake first and then reads the request without answering."""

    def __init__(self, folder=None, tls=False):
        self.connections = 0
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.context = tls_context(folder, "right") if tls else None
        self.held = []
        self.running = True
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while self.running:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.connections += 1
            if self.context is not None:
                try:
                    conn = self.context.wrap_socket(conn, server_side=True)
                    conn.recv(65536)
                except (OSError, ssl.SSLError):
                    pass
            self.held.append(conn)

    def stop(self):
        self.running = False
        self.sock.close()
        for conn in self.held:
            conn.close()


class WinHttpClientTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.pki = tempfile.mkdtemp(prefix="owe2e-http-pki-")
        make_pki(cls.pki)
        cls.session = harness.WineSession("http")
        cls.session.trust_ca(os.path.join(cls.pki, "ca.pem"))
        cls.server = Server(cls.pki)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.session.close()
        shutil.rmtree(cls.pki, ignore_errors=True)

    def setUp(self):
        self.server.requests.clear()
        self.server.redirects.clear()

    def probe(self, origin, url, *method_body, timeout=90):
        return self.session.tool_json("http-probe", origin, url, *method_body, timeout=timeout)

    def test_answer_keeps_status_headers_and_body(self):
        result = self.probe(self.server.origin, self.server.origin + "/QuimbalRedOrvA/api/x?a=1")
        self.assertEqual(result.get("status"), 200, result)
        self.assertEqual(json.loads(result["body"]), {"path": "/QuimbalRedOrvA/api/x?a=1",
                                                      "method": "GET"})
        names = [name for name, _ in result["headers"]]
        self.assertIn("X-Orvalia-MixedCase", names)  # the name as the server spelled it
        self.assertIn(["Content-Type", "application/json"], result["headers"])

    def test_post_sends_body_and_headers(self):
        result = self.probe(self.server.origin, self.server.origin + "/desktop/panico", "POST",
                            '{"lat":-12.5,"lng":-77.25}')
        self.assertEqual(result.get("status"), 200, result)
        [request] = self.server.requests
        self.assertEqual(request["method"], "POST")
        self.assertEqual(request["body"], '{"lat":-12.5,"lng":-77.25}')
        self.assertEqual(request["contentType"], "application/json")

    def test_statuses_without_body(self):
        for status in (204, 205, 304):
            result = self.probe(self.server.origin, f"{self.server.origin}/status/{status}")
            self.assertEqual(result.get("status"), status, result)
            self.assertEqual(result["body"], "", status)
        result = self.probe(self.server.origin, f"{self.server.origin}/status/500")
        self.assertEqual((result.get("status"), result["body"]), (500, "extra"))

    def test_answers_past_the_cap_fail_at_once_and_end_their_connection(self):
        cap = 1 << 20
        origin = self.server.origin
        for path in (f"/long/{50_000_000}/announced", f"/long/{1 << 30}/chunked",
                     f"/long/{cap + 65536}/chunked"):
            self.server.long_sent.clear()
            result = self.probe(origin, origin + path)
            self.assertIn("answer refused", result.get("error", ""), (path, result))
            self.assertLess(result["elapsedMs"], 10000, result)
            harness.wait_until(lambda: self.server.long_sent, 10,
                               what="the server to see the client go")
            self.assertLess(self.server.long_sent[0], 8 * cap, path)
        result = self.probe(origin, origin + f"/long/{cap}/chunked")
        self.assertEqual(len(result.get("body", "")), cap, {k: v for k, v in result.items()
                                                             if k != "body"})

    def test_untrusted_certificate_is_refused(self):
        untrusted = Server(self.pki, cert="untrusted")
        try:
            result = self.probe(untrusted.origin, untrusted.origin + "/x")
            self.assertIn("error", result)
            self.assertEqual(untrusted.requests, [])
        finally:
            untrusted.stop()

    def test_addresses_off_the_list_open_no_connection(self):
        listener = SilentListener()
        try:
            own = f"https://localhost:{listener.port}"
            cases = ((own, f"http://localhost:{listener.port}/x"),       # plain http, same host
                     (own, f"https://127.0.0.1:{listener.port}/x"),      # other host name
                     (self.server.origin, own + "/x"))                    # other port
            for origin, url in cases:
                result = self.probe(origin, url)
                self.assertIn("allow list", result.get("error", ""), (url, result))
            time.sleep(0.5)
            self.assertEqual(listener.connections, 0)
        finally:
            listener.stop()

    def test_redirects_are_followed_only_on_the_list(self):
        origin = self.server.origin
        self.server.redirects["/a"] = (302, "/b?x=1")
        result = self.probe(origin, origin + "/a")
        self.assertEqual(json.loads(result["body"])["path"], "/b?x=1", result)

        # A POST is never resent as a GET: the answer fails the exchange.
        for status in (301, 302, 303):
            self.server.redirects["/see-other"] = (status, origin + "/landing")
            self.server.requests.clear()
            result = self.probe(origin, origin + "/see-other", "POST", '{"a":1}')
            self.assertIn("not followed", result.get("error", ""), (status, result))
            self.assertEqual([q["path"] for q in self.server.requests], ["/see-other"])

        self.server.redirects["/keep"] = (307, "/kept")
        result = self.probe(origin, origin + "/keep", "POST", '{"a":2}')
        kept = self.server.requests[-1]
        self.assertEqual((kept["path"], kept["method"], kept["body"]), ("/kept", "POST", '{"a":2}'))

        listener = SilentListener()
        try:
            for target in (f"https://localhost:{listener.port}/x",
                           f"http://localhost:{self.server.port}/x"):
                self.server.redirects["/away"] = (301, target)
                result = self.probe(origin, origin + "/away")
                self.assertIn("redirect outside the HTTP allow list", result.get("error", ""),
                              result)
            self.assertEqual(listener.connections, 0)
        finally:
            listener.stop()

        self.server.redirects["/loop"] = (308, "/loop")
        self.server.requests.clear()
        result = self.probe(origin, origin + "/loop")
        self.assertEqual(result.get("error"), "too many redirects", result)
        self.assertEqual(len(self.server.requests), 11)  # the first request and ten redirects

    def test_silent_servers_fail_within_the_request_bound(self):
        for tls in (False, True):
            listener = SilentListener(self.pki, tls=tls)
            try:
                origin = f"https://localhost:{listener.port}"
                result = self.probe(origin, origin + "/desktop/panico", "POST", "{}")
                self.assertIn("error", result, result)
                self.assertGreaterEqual(listener.connections, 1)
                elapsed_s = result["elapsedMs"] / 1000
                self.assertGreater(elapsed_s, REQUEST_BOUND_S - 2, result)
                self.assertLess(elapsed_s, REQUEST_BOUND_S + 3, result)
            finally:
                listener.stop()

    def test_hung_exchange_does_not_hold_up_later_ones(self):
        origin = self.server.origin
        hung, later = self.session.tool_json("http-probe", origin, "--concurrent",
                                             origin + "/hang", origin + "/later", timeout=90)
        self.assertEqual(later.get("status"), 200, later)
        self.assertLess(later["elapsedMs"], 5000, later)
        self.assertIn("error", hung, hung)
        self.assertGreater(hung["elapsedMs"] / 1000, REQUEST_BOUND_S - 2, hung)


class MonitoringServiceTest(unittest.TestCase):
    """The local monitoring service, trusted through its own CA, answers through the client."""

    def test_service_answers_over_tls(self):
        with harness.LocalService("service-http.log") as service, \
                harness.WineSession("http-svc", service=service) as session:
            origin = f"https://localhost:{harness.SERVICE_PORT}"
            result = session.tool_json("http-probe", origin,
                                       origin + "/QuimbalRedOrvA/api/mobile/estado", timeout=90)
            self.assertEqual(result.get("status"), 401, result)  # no bearer token sent
            content_type = next(value for name, value in result["headers"]
                                if name.lower() == "content-type")
            self.assertIn("json", content_type)
            self.assertEqual(json.loads(result["body"])["code"], "TOKEN_INVALIDO")


if __name__ == "__main__":
    unittest.main()
