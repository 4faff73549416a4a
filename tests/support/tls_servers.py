"""Local TLS servers for the HTTP client suites: a small PKI made with openssl, an HTTPS server
that answers as a test sets and records what reached it, and a listener that never answers."""

import http.server
import json
import os
import socket
import ssl
import subprocess
import threading
import time

# The test servers' names for this machine; every certificate for it holds both.
HOSTS = ("127.0.0.1", "localhost")
# How long /hang keeps quiet: past any bound a client may have.
HANG_S = 30


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


def make_pki(folder):
    """Three CAs and four server certificates in folder (NAME.pem, NAME.key):
    "right" under "ca" for this machine, "wrong" under "ca" for another name, "untrusted" under
    "other-ca" for this machine, and "system" under "system-ca" (the CA a test adds to a copy of
    the system store) for this machine."""
    for ca in ("ca", "other-ca", "system-ca"):
        _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{ca}.key",
                 "-out", f"{ca}.pem", "-days", "2", "-subj", f"/CN=orvalia test {ca}", cwd=folder)
    this_machine = "DNS:localhost,IP:127.0.0.1"
    for name, san, ca in (("right", this_machine, "ca"), ("wrong", "DNS:other.example", "ca"),
                          ("untrusted", this_machine, "other-ca"),
                          ("system", this_machine, "system-ca")):
        _openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}.key", "-out",
                 f"{name}.csr", "-subj", f"/CN={name}", cwd=folder)
        with open(os.path.join(folder, f"{name}.ext"), "w") as f:
            f.write(f"subjectAltName={san}\nbasicConstraints=CA:FALSE\n"
                    "extendedKeyUsage=serverAuth\n")
        _openssl("x509", "-req", "-in", f"{name}.csr", "-CA", f"{ca}.pem", "-CAkey", f"{ca}.key",
                 "-CAcreateserial", "-out", f"{name}.pem", "-days", "2", "-extfile",
                 f"{name}.ext", cwd=folder)


def tls_context(folder, cert):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(folder, f"{cert}.pem"),
                            os.path.join(folder, f"{cert}.key"))
    return context


class Server:
    """An HTTPS server on 127.0.0.1 with certificate `cert` of the PKI in folder. It records each
    request and the client port it came from (one per connection).
    - paths in `redirects` answer with the status and Location set there;
    - /hang answers nothing for HANG_S;
    - /status/N answers N, with a 5-byte body it should not have for 204, 205 and 304;
    - /long/N/announced and /long/N/chunked answer N bytes at 20 MiB/s, recording in `long_sent`
      how many went out before the client left;
    - anything else 200 with a JSON body naming path and method, and a mixed-case custom header;
      under /close/ the connection closes after it."""

    def __init__(self, folder, cert="right"):
        self.requests = []
        self.ports = []
        self.redirects = {}
        self.long_sent = []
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
                elif self.path == "/hang":
                    time.sleep(HANG_S)
                elif self.path.startswith("/long/"):
                    self.answer_long(*self.path.split("/")[2:4])
                elif self.path.startswith("/status/"):
                    self.answer_status(int(self.path.split("/")[2]))
                else:
                    answer = json.dumps({"path": self.path, "method": self.command}).encode()
                    self.send_response(200)
                    self.send_header("Content-Type", "application/json")
                    self.send_header("X-Orvalia-MixedCase", "Kept")
                    self.send_header("Content-Length", str(len(answer)))
                    if self.path.startswith("/close/"):
                        self.send_header("Connection", "close")
                    self.end_headers()
                    self.wfile.write(answer)

            def answer_long(self, size, how):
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

            def answer_status(self, status):
                self.send_response(status)
                if status in (204, 304):
                    self.end_headers()
                    return
                self.send_header("Content-Length", "5")
                self.end_headers()
                self.wfile.write(b"extra")

            do_GET = do_POST = do_PUT = do_HEAD = handle_any

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.httpd.socket = tls_context(folder, cert).wrap_socket(self.httpd.socket,
                                                                   server_side=True)
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def origin(self, host="127.0.0.1"):
        return f"https://{host}:{self.port}"

    def forget(self):
        """Drops what earlier tests set and saw."""
        self.requests.clear()
        self.ports.clear()
        self.redirects.clear()
        self.long_sent.clear()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class SilentListener:
    """Accepts TCP connections on 127.0.0.1 and never says anything; counts them. With a
    certificate it completes the TLS handshake first and then reads the request without
    answering."""

    def __init__(self, folder=None, cert=None):
        self.connections = 0
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.context = tls_context(folder, cert) if cert else None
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

    def origin(self, host="127.0.0.1", scheme="https"):
        return f"{scheme}://{host}:{self.port}"

    def close(self):
        self.running = False
        self.sock.close()
        for conn in self.held:
            conn.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
