#!/usr/bin/env python3
"""Local HTTPS stand-in for the RED Orvalia monitoring service, for the demo and the end-to-end tests.

Standard library only. See README.md next to this file for the command line and the control API.
"""

import argparse
import base64
import fcntl
import fnmatch
import hashlib
import hmac
import http.server
import json
import os
import re
import secrets
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
from datetime import datetime, timezone

API_BASE = "/QuimbalRedOrvA/api"
JSON_TYPE = "application/json; charset=utf-8"
DEFAULT_TOKEN_LIFETIME_S = 180 * 86400
FIRST_PANICO_ID = 1001
MAX_BODY_BYTES = 1024 * 1024
TLS_HANDSHAKE_TIMEOUT_S = 10
IDLE_CONNECTION_TIMEOUT_S = 120
TOKEN_LOG_PREFIX_CHARS = 10
CA_LIFETIME_DAYS = 3650
SERVER_CERT_LIFETIME_DAYS = 825
CERT_RENEW_MARGIN_S = 86400

# "cédula, guion y número de red"
CODE_PATTERN = re.compile(r"[A-Za-z0-9]+-[0-9]+")
CANCEL_PATH = re.compile(r"/mobile/panico/([^/]+)/cancelar")
B64URL_TEXT = re.compile(r"[A-Za-z0-9_-]*")

DEFAULT_INACTIVE_MESSAGE = (
    "El servicio de monitoreo de esta red no está contratado. "
    "Comunícate con la administración de tu red."
)
MSG_BAD_JSON = "La solicitud no es válida."
MSG_NOT_JSON = "La solicitud debe enviarse como JSON."
MSG_BODY_TOO_LARGE = "La solicitud es demasiado grande."
MSG_CODE_MISSING = "Falta el código de registro."
MSG_CODE_FORMAT = "El código debe tener la forma cédula-número de red, por ejemplo KTRM204-7."
MSG_CODE_UNKNOWN = "No encontramos ese código de registro. Revisa la cédula y el número de red."
MSG_TOKEN_INVALID = "El registro de este equipo ya no es válido."
MSG_PANICO_ACTIVO = "Ya hay un pánico activo en tu cuenta."
MSG_PANICO_NOT_FOUND = "No hay un pánico activo con ese número."
MSG_BAD_POSITION = "La ubicación no es válida."


def log(text):
    print(f"monitoring-service: {text}", file=sys.stderr, flush=True)


def now_ms():
    return int(time.time() * 1000)


def json_bytes(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":")).encode("utf-8")


def b64url_encode(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


def b64url_decode(text):
    if not B64URL_TEXT.fullmatch(text) or len(text) % 4 == 1:
        raise ValueError("not base64url")
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def is_json_type(content_type):
    media = (content_type or "").split(";", 1)[0].strip().lower()
    return media == "application/json" or media.endswith("+json")


def token_hint(token):
    """What the log may show of a bearer token."""
    return token[:TOKEN_LOG_PREFIX_CHARS] + "…" if token else "-"


class TokenIssuer:
    """HS256 JSON Web Tokens signed with one secret."""

    HEADER = b64url_encode(json_bytes({"alg": "HS256", "typ": "JWT"}))

    def __init__(self, secret):
        self._secret = secret

    def _sign(self, signing_input):
        digest = hmac.new(self._secret, signing_input.encode("ascii"), hashlib.sha256).digest()
        return b64url_encode(digest)

    def issue(self, sub, generation, lifetime_s):
        iat = int(time.time())
        payload = {
            "sub": sub,
            "iat": iat,
            "exp": iat + lifetime_s,
            "gen": generation,
            "jti": secrets.token_hex(8),
        }
        signing_input = self.HEADER + "." + b64url_encode(json_bytes(payload))
        return signing_input + "." + self._sign(signing_input), payload

    def verify(self, token):
        """The payload of a well-signed, unexpired token, or None."""
        parts = token.split(".")
        if len(parts) != 3:
            return None
        try:
            header = json.loads(b64url_decode(parts[0]))
            if not isinstance(header, dict) or header.get("alg") != "HS256":
                return None
            expected = self._sign(parts[0] + "." + parts[1])
            if not hmac.compare_digest(expected, parts[2]):
                return None
            payload = json.loads(b64url_decode(parts[1]))
        except ValueError:
            return None
        if not isinstance(payload, dict):
            return None
        exp = payload.get("exp")
        if not isinstance(exp, (int, float)) or isinstance(exp, bool) or exp <= time.time():
            return None
        return payload


class ScriptError(ValueError):
    pass


SCRIPT_KEYS = {"status", "body", "contentType", "delayMs", "close", "method", "path", "times", "headers",
               "fill"}
FILL_KEYS = {"bytes", "shape", "bytesPerS", "announce"}
FILL_PIECE_BYTES = 65536


def normalise_answer(raw):
    """Checks one scripted answer given to the control interface; unknown members are refused."""
    if not isinstance(raw, dict):
        raise ScriptError("each answer must be a JSON object")
    unknown = set(raw) - SCRIPT_KEYS
    if unknown:
        raise ScriptError("unknown members: " + ", ".join(sorted(unknown)))
    entry = dict(raw)
    status = entry.get("status")
    if status is not None and (not isinstance(status, int) or isinstance(status, bool)
                               or not 100 <= status <= 599):
        raise ScriptError("status must be an integer 100-599")
    for key in ("delayMs", "times"):
        value = entry.get(key)
        if value is not None and (not isinstance(value, int) or isinstance(value, bool) or value < 0):
            raise ScriptError(f"{key} must be a non-negative integer")
    if entry.get("times", 1) < 1:
        raise ScriptError("times must be at least 1")
    if not isinstance(entry.get("close", False), bool):
        raise ScriptError("close must be true or false")
    if "contentType" in entry and entry["contentType"] is not None and not isinstance(
            entry["contentType"], str):
        raise ScriptError("contentType must be a text or null")
    for key in ("method", "path"):
        if key in entry and not isinstance(entry[key], str):
            raise ScriptError(f"{key} must be a text")
    headers = entry.get("headers", {})
    if not isinstance(headers, dict) or not all(
            isinstance(k, str) and isinstance(v, str) for k, v in headers.items()):
        raise ScriptError("headers must map names to texts")
    fill = entry.get("fill")
    if fill is not None:
        if not isinstance(fill, dict) or set(fill) - FILL_KEYS:
            raise ScriptError("fill must be an object of " + ", ".join(sorted(FILL_KEYS)))
        for key in ("bytes", "bytesPerS"):
            value = fill.get(key)
            if key in fill and (not isinstance(value, int) or isinstance(value, bool) or value < 1):
                raise ScriptError(f"fill.{key} must be a positive integer")
        if "bytes" not in fill or fill.get("shape", "text") not in ("text", "nested"):
            raise ScriptError('fill needs bytes; its shape is "text" or "nested"')
        if not isinstance(fill.get("announce", True), bool):
            raise ScriptError("fill.announce must be true or false")
        if "body" in entry or status is None:
            raise ScriptError("fill goes with a status and without a body")
    if "method" in entry:
        entry["method"] = entry["method"].upper()
    entry["times"] = entry.get("times", 1)
    return entry


def path_matches(pattern, path):
    """A scripted path matches the full path or the path below the API base; "*" is a wildcard."""
    candidates = [path]
    if path.startswith(API_BASE + "/"):
        candidates.append(path[len(API_BASE):])
    return any(fnmatch.fnmatchcase(c, pattern) for c in candidates)


class Account:
    def __init__(self, entry):
        self.id = str(entry["id"])
        self.code = entry["code"]
        self.nombre_completo = entry["nombreCompleto"]
        self.initial_active = bool(entry.get("active", True))
        self.initial_message = entry.get("inactiveMessage") or DEFAULT_INACTIVE_MESSAGE
        self.generation = 0
        self.restore()

    def restore(self):
        self.active = self.initial_active
        self.inactive_message = self.initial_message

    def describe(self):
        return {
            "id": self.id,
            "code": self.code,
            "nombreCompleto": self.nombre_completo,
            "active": self.active,
            "inactiveMessage": self.inactive_message,
            "tokenGeneration": self.generation,
        }


class ServiceState:
    """Everything the service remembers; every member is guarded by `lock`."""

    def __init__(self, accounts, issuer, token_lifetime_s):
        self.lock = threading.Lock()
        self.accounts_by_code = {a.code: a for a in accounts}
        self.accounts_by_id = {a.id: a for a in accounts}
        self.issuer = issuer
        self.default_lifetime_s = token_lifetime_s
        self.token_lifetime_s = token_lifetime_s
        self.panics = []
        self.next_panico_id = FIRST_PANICO_ID
        self.script = []
        self.requests = []
        self.next_seq = 1
        self.down = False
        self.connections = set()

    def reset(self):
        # Token generations and panic ids keep counting, so nothing issued before a reset revives.
        with self.lock:
            for account in self.accounts_by_code.values():
                account.restore()
            self.panics.clear()
            self.script.clear()
            self.requests.clear()
            self.token_lifetime_s = self.default_lifetime_s

    def record_request(self, entry):
        with self.lock:
            entry["seq"] = self.next_seq
            self.next_seq += 1
            self.requests.append(entry)

    def finish_request(self, entry, status, scripted):
        with self.lock:
            entry["status"] = status
            entry["dropped"] = status is None
            entry["scripted"] = scripted

    def requests_since(self, seq):
        with self.lock:
            return [json.loads(json.dumps(e)) for e in self.requests if e["seq"] > seq]

    def take_scripted(self, method, path):
        with self.lock:
            for index, entry in enumerate(self.script):
                if "method" in entry and entry["method"] != method:
                    continue
                if "path" in entry and not path_matches(entry["path"], path):
                    continue
                entry["times"] -= 1
                if entry["times"] == 0:
                    del self.script[index]
                return dict(entry)
        return None


class ServiceHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = IDLE_CONNECTION_TIMEOUT_S

    def version_string(self):
        return "monitoring-service-local"

    @property
    def state(self):
        return self.server.state

    def setup(self):
        with self.state.lock:
            self.state.connections.add(self.request)
        # The handshake runs here, in the connection's own thread, so a stalled client holds up no one.
        self.accepted_ms = now_ms()
        self.requests_served = 0
        try:
            self.request.settimeout(TLS_HANDSHAKE_TIMEOUT_S)
            self.request.do_handshake()
            self.handshake_done_ms = now_ms()
        except BaseException:
            with self.state.lock:
                self.state.connections.discard(self.request)
            raise
        super().setup()

    def finish(self):
        try:
            super().finish()
        finally:
            with self.state.lock:
                self.state.connections.discard(self.request)

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        self.dispatch()

    def do_POST(self):
        self.dispatch()

    def do_PUT(self):
        self.dispatch()

    def do_DELETE(self):
        self.dispatch()

    def do_PATCH(self):
        self.dispatch()

    def read_body(self):
        """The body bytes, or None when the request has none; raises OverflowError when too large."""
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            chunks = []
            total = 0
            while True:
                size = int(self.rfile.readline().split(b";", 1)[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return b"".join(chunks)
                total += size
                if total > MAX_BODY_BYTES:
                    raise OverflowError
                chunks.append(self.rfile.read(size))
                self.rfile.readline()
        length = self.headers.get("Content-Length")
        if length is None:
            return None
        length = int(length)
        if length > MAX_BODY_BYTES:
            raise OverflowError
        return self.rfile.read(length)

    def dispatch(self):
        started = time.monotonic()
        method = self.command
        path = urllib.parse.urlsplit(self.path).path
        unreadable = None
        try:
            body = self.read_body()
        except (ValueError, OverflowError) as error:
            body = b""
            self.close_connection = True
            unreadable = (413, {"message": MSG_BODY_TOO_LARGE}, {}) if isinstance(
                error, OverflowError) else (400, {"message": MSG_BAD_JSON}, {})
        entry = {
            "timeMs": now_ms(),
            "method": method,
            "path": self.path,
            "headers": {k.lower(): v for k, v in self.headers.items()},
            "rawHeaders": [[k, v] for k, v in self.headers.items()],
            "body": None if body is None else body.decode("utf-8", errors="replace"),
            # When its connection was accepted and secured, and how many requests it had before.
            "connection": {"acceptedMs": getattr(self, "accepted_ms", None),
                           "handshakeDoneMs": getattr(self, "handshake_done_ms", None),
                           "earlierRequests": getattr(self, "requests_served", 0)},
        }
        self.requests_served = getattr(self, "requests_served", 0) + 1
        self.state.record_request(entry)
        auth = self.headers.get("Authorization", "")
        hint = token_hint(auth.partition(" ")[2].strip()) if auth else "-"

        # Each outcome is logged before the client can see it, so a client that reads the log
        # right after its answer finds it complete.
        if self.state.down:
            self.state.finish_request(entry, None, False)
            log(f"{method} {self.path} -> dropped (down)")
            self.drop()
            return

        scripted = self.state.take_scripted(method, path)
        if scripted is not None:
            if scripted.get("delayMs"):
                time.sleep(scripted["delayMs"] / 1000)
            if scripted.get("close"):
                self.state.finish_request(entry, None, True)
                log(f"{method} {self.path} -> dropped (scripted) token={hint}")
                self.drop()
                return
            if scripted.get("status") is not None:
                self.state.finish_request(entry, scripted["status"], True)
                log(f"{method} {self.path} -> {scripted['status']} (scripted) token={hint}")
                self.send_scripted(scripted)
                return

        status, answer, extra = unreadable or self.route(method, path, body)
        self.state.finish_request(entry, status, scripted is not None)
        elapsed = int((time.monotonic() - started) * 1000)
        log(f"{method} {self.path} -> {status} ({elapsed} ms) token={hint}")
        self.send_answer(status, answer, extra)

    def drop(self):
        self.close_connection = True
        try:
            socket.socket.shutdown(self.request, socket.SHUT_RDWR)
        except OSError:
            pass

    def send_fill(self, fill):
        """A generated body of fill["bytes"], paced when asked; without Content-Length when not
        announced (chunked). Stops quietly when the client goes away."""
        size = fill["bytes"]
        nested = fill.get("shape", "text") == "nested"
        head = b"" if nested else b'{"message":"'
        tail = b"" if nested else b'"}'
        filler = b"[" if nested else b"x"
        announce = fill.get("announce", True)
        if announce:
            self.send_header("Content-Length", str(size))
        else:
            self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        rate = fill.get("bytesPerS")
        started = time.monotonic()
        sent = 0
        try:
            while sent < size:
                n = min(FILL_PIECE_BYTES, size - sent)
                piece = (head if sent == 0 else b"") + filler * n
                piece = piece[:n - len(tail)] + tail if sent + n == size else piece[:n]
                self.wfile.write(piece if announce else b"%x\r\n%s\r\n" % (len(piece), piece))
                sent += n
                if rate:
                    ahead = sent / rate - (time.monotonic() - started)
                    if ahead > 0:
                        time.sleep(ahead)
            if not announce:
                self.wfile.write(b"0\r\n\r\n")
        except OSError:
            self.close_connection = True
        log(f"fill: {sent} of {size} bytes sent in {time.monotonic() - started:.2f} s")

    def send_scripted(self, scripted):
        status = scripted["status"]
        body = scripted.get("body")
        if body is None:
            data = b""
        elif isinstance(body, str):
            data = body.encode("utf-8")
        else:
            data = json_bytes(body)
        self.send_response(status)
        content_type = scripted.get("contentType", JSON_TYPE)
        if content_type is not None and status not in (204, 304):
            self.send_header("Content-Type", content_type)
        for name, value in scripted.get("headers", {}).items():
            self.send_header(name, value)
        if status in (204, 304) or status < 200:
            self.end_headers()
            return
        if scripted.get("fill"):
            self.send_fill(scripted["fill"])
            return
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def send_answer(self, status, answer, extra):
        self.send_response(status)
        for name, value in extra.items():
            self.send_header(name, value)
        if status == 204:
            self.end_headers()
            return
        data = b"" if answer is None else json_bytes(answer)
        if answer is not None:
            self.send_header("Content-Type", JSON_TYPE)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    # --- the four operations -------------------------------------------------------------------

    def route(self, method, path, body):
        """(status, JSON answer or None, extra headers) for a request that was not scripted."""
        if not path.startswith(API_BASE + "/"):
            return 404, None, {}
        rel = path[len(API_BASE):]
        cancel = CANCEL_PATH.fullmatch(rel)
        routes = {
            "/mobile/auth/register": ("POST", lambda: self.register(body)),
            "/mobile/estado": ("GET", self.estado),
            "/desktop/panico": ("POST", lambda: self.iniciar_panico(body)),
        }
        if cancel:
            allowed, action = "POST", lambda: self.cancelar_panico(cancel.group(1))
        elif rel in routes:
            allowed, action = routes[rel]
        else:
            # An empty 404 is what a service without the operation answers.
            return 404, None, {}
        if method != allowed:
            return 405, None, {"Allow": allowed}
        return action()

    def json_body(self, body):
        """The parsed request object, or an error answer."""
        if not is_json_type(self.headers.get("Content-Type")):
            return None, (415, {"code": "SOLICITUD_INVALIDA", "message": MSG_NOT_JSON}, {})
        try:
            value = json.loads((body or b"").decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            value = None
        if not isinstance(value, dict):
            return None, (400, {"code": "SOLICITUD_INVALIDA", "message": MSG_BAD_JSON}, {})
        return value, None

    @staticmethod
    def inactive_answer(account):
        return 403, {"code": "RED_INACTIVA", "message": account.inactive_message}, {}

    def authenticate(self):
        """The caller's account, or the 401/403 answer."""
        unauthorized = (401, {"code": "TOKEN_INVALIDO", "message": MSG_TOKEN_INVALID},
                        {"WWW-Authenticate": 'Bearer error="invalid_token"'})
        scheme, _, token = self.headers.get("Authorization", "").partition(" ")
        token = token.strip()
        if scheme.lower() != "bearer" or not token:
            return None, unauthorized
        payload = self.state.issuer.verify(token)
        if payload is None:
            return None, unauthorized
        with self.state.lock:
            account = self.state.accounts_by_id.get(payload.get("sub"))
            if account is None or payload.get("gen") != account.generation:
                return None, unauthorized
            if not account.active:
                return None, self.inactive_answer(account)
        return account, None

    def register(self, body):
        request, error = self.json_body(body)
        if error:
            return error
        code = request.get("Cedula")
        if not isinstance(code, str) or not code:
            return 400, {"code": "CODIGO_FALTANTE", "message": MSG_CODE_MISSING}, {}
        if not CODE_PATTERN.fullmatch(code):
            return 400, {"code": "CODIGO_INVALIDO", "message": MSG_CODE_FORMAT}, {}
        with self.state.lock:
            account = self.state.accounts_by_code.get(code)
            if account is None:
                return 404, {"code": "CODIGO_NO_ENCONTRADO", "message": MSG_CODE_UNKNOWN}, {}
            if not account.active:
                return self.inactive_answer(account)
            token, _ = self.state.issuer.issue(account.id, account.generation,
                                               self.state.token_lifetime_s)
            return 200, {"token": token, "nombreCompleto": account.nombre_completo}, {}

    def active_panic(self, account):
        for panic in self.state.panics:
            if panic["accountId"] == account.id and panic["active"]:
                return panic
        return None

    def estado(self):
        account, error = self.authenticate()
        if error:
            return error
        with self.state.lock:
            panic = self.active_panic(account)
            if panic is None:
                return 200, {"panicoActivo": None}, {}
            return 200, {"panicoActivo": {
                "id": panic["id"],
                "lat": panic["lat"],
                "lng": panic["lng"],
                "creadoEn": panic["creadoEn"],
            }}, {}

    def iniciar_panico(self, body):
        account, error = self.authenticate()
        if error:
            return error
        request, error = self.json_body(body)
        if error:
            return error
        lat, lng = request.get("lat"), request.get("lng")
        if (lat is None) != (lng is None) or not all(
                v is None or (isinstance(v, (int, float)) and not isinstance(v, bool))
                for v in (lat, lng)) or (lat is not None and not (-90 <= lat <= 90 and
                                                                  -180 <= lng <= 180)):
            return 400, {"code": "UBICACION_INVALIDA", "message": MSG_BAD_POSITION}, {}
        with self.state.lock:
            if self.active_panic(account) is not None:
                return 409, {"code": "PANICO_ACTIVO", "message": MSG_PANICO_ACTIVO}, {}
            panic = {
                "id": self.state.next_panico_id,
                "accountId": account.id,
                "code": account.code,
                "active": True,
                "lat": lat,
                "lng": lng,
                "creadoEn": datetime.now(timezone.utc).isoformat(timespec="milliseconds"),
                "cancelledAtMs": None,
            }
            self.state.next_panico_id += 1
            self.state.panics.append(panic)
            return 200, {"panicoId": panic["id"]}, {}

    def cancelar_panico(self, raw_id):
        account, error = self.authenticate()
        if error:
            return error
        not_found = (404, {"code": "PANICO_NO_ENCONTRADO", "message": MSG_PANICO_NOT_FOUND}, {})
        if not raw_id.isdecimal():
            return not_found
        with self.state.lock:
            for panic in self.state.panics:
                if panic["id"] == int(raw_id) and panic["accountId"] == account.id and panic[
                        "active"]:
                    panic["active"] = False
                    panic["cancelledAtMs"] = now_ms()
                    return 204, None, {}
        return not_found


class ServiceServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    block_on_close = False

    def __init__(self, port, tls_context, state):
        self.state = state
        super().__init__(("127.0.0.1", port), ServiceHandler)
        self.socket = tls_context.wrap_socket(self.socket, server_side=True,
                                              do_handshake_on_connect=False)

    def handle_error(self, request, client_address):
        error = sys.exc_info()[1]
        if isinstance(error, ssl.SSLError):
            log(f"TLS handshake with {client_address[0]}:{client_address[1]} failed: {error}")
        elif not isinstance(error, OSError):  # a peer that hangs up is no error of ours
            super().handle_error(request, client_address)


class ServiceListener:
    """The HTTPS port, which can be closed and opened again on the same port number."""

    def __init__(self, port, tls_context, state):
        self.port = port
        self.tls_context = tls_context
        self.state = state
        self.server = None
        self.lock = threading.Lock()

    def up(self):
        with self.lock:
            with self.state.lock:
                self.state.down = False
            if self.server is not None:
                return
            self.server = ServiceServer(self.port, self.tls_context, self.state)
            self.port = self.server.server_address[1]
            threading.Thread(target=self.server.serve_forever, kwargs={"poll_interval": 0.1},
                             daemon=True).start()

    def down(self):
        with self.lock:
            with self.state.lock:
                self.state.down = True
                open_connections = list(self.state.connections)
            if self.server is not None:
                self.server.shutdown()
                self.server.server_close()
                self.server = None
            # Kept-alive connections would otherwise still reach the service.
            for conn in open_connections:
                try:
                    socket.socket.shutdown(conn, socket.SHUT_RDWR)
                except OSError:
                    pass

    def is_down(self):
        with self.lock:
            return self.server is None


# --- control interface ---------------------------------------------------------------------------


class ControlError(Exception):
    def __init__(self, status, message):
        super().__init__(message)
        self.status = status
        self.message = message


class ControlHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = IDLE_CONNECTION_TIMEOUT_S

    def version_string(self):
        return "monitoring-service-control"

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        self.dispatch()

    def do_POST(self):
        self.dispatch()

    def answer(self, status, value):
        data = json_bytes(value)
        self.send_response(status)
        self.send_header("Content-Type", JSON_TYPE)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def check_origin(self):
        # Only local test code talks to this port: refuse other Host names (DNS rebinding) and
        # form posts (a JSON content type cannot be sent cross-site without a preflight).
        host = self.headers.get("Host", "")
        port = self.server.server_address[1]
        if host not in (f"127.0.0.1:{port}", f"localhost:{port}", "127.0.0.1", "localhost"):
            raise ControlError(403, "unexpected Host header")
        if self.command == "POST" and not is_json_type(self.headers.get("Content-Type")):
            raise ControlError(415, "POST bodies must be application/json")

    def read_json(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length > MAX_BODY_BYTES:
            raise ControlError(413, "body too large")
        raw = self.rfile.read(length) if length else b""
        if not raw.strip():
            return {}
        try:
            return json.loads(raw.decode("utf-8"))
        except (UnicodeDecodeError, ValueError) as error:
            raise ControlError(400, f"body is not JSON: {error}")

    def dispatch(self):
        url = urllib.parse.urlsplit(self.path)
        try:
            self.check_origin()
            body = self.read_json() if self.command == "POST" else None
            handler = self.server.routes.get((self.command, url.path))
            if handler is None:
                raise ControlError(404, f"no control operation {self.command} {url.path}")
            status, value = handler(body, urllib.parse.parse_qs(url.query))
        except ControlError as error:
            status, value = error.status, {"error": error.message}
        self.answer(status, value)


class ControlServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    block_on_close = False

    def __init__(self, port, state, listener):
        self.state = state
        self.listener = listener
        super().__init__(("127.0.0.1", port), ControlHandler)
        self.routes = {
            ("GET", "/health"): self.health,
            ("GET", "/script"): self.get_script,
            ("POST", "/script"): self.add_script,
            ("POST", "/script/clear"): self.clear_script,
            ("GET", "/accounts"): self.get_accounts,
            ("POST", "/account"): self.set_account,
            ("POST", "/expire"): self.expire,
            ("POST", "/token"): self.mint_token,
            ("POST", "/config"): self.config,
            ("GET", "/requests"): self.get_requests,
            ("POST", "/requests/clear"): self.clear_requests,
            ("GET", "/panics"): self.get_panics,
            ("POST", "/down"): self.down,
            ("POST", "/up"): self.up,
            ("POST", "/reset"): self.reset,
        }

    def account_for(self, body, required=True):
        code = body.get("code") if isinstance(body, dict) else None
        if code is None and not required:
            return None
        with self.state.lock:
            account = self.state.accounts_by_code.get(code)
        if account is None:
            raise ControlError(404, f"no account with code {code!r}")
        return account

    def health(self, body, query):
        return 200, {"ok": True, "port": self.listener.port, "down": self.listener.is_down()}

    def get_script(self, body, query):
        with self.state.lock:
            return 200, {"answers": [dict(e) for e in self.state.script]}

    def add_script(self, body, query):
        answers = body.get("answers", body) if isinstance(body, dict) else body
        if isinstance(answers, dict):
            answers = [answers]
        if not isinstance(answers, list) or not answers:
            raise ControlError(400, "give an answer object, a list of them, or {\"answers\": [...]}")
        try:
            entries = [normalise_answer(a) for a in answers]
        except ScriptError as error:
            raise ControlError(400, str(error))
        with self.state.lock:
            self.state.script.extend(entries)
            return 200, {"queued": len(self.state.script)}

    def clear_script(self, body, query):
        with self.state.lock:
            self.state.script.clear()
        return 200, {"queued": 0}

    def get_accounts(self, body, query):
        with self.state.lock:
            return 200, {"accounts": [a.describe() for a in self.state.accounts_by_code.values()]}

    def set_account(self, body, query):
        account = self.account_for(body)
        active = body.get("active")
        message = body.get("message")
        if not isinstance(active, bool):
            raise ControlError(400, "active must be true or false")
        if message is not None and not isinstance(message, str):
            raise ControlError(400, "message must be a text")
        with self.state.lock:
            account.active = active
            if message:
                account.inactive_message = message
            return 200, account.describe()

    def expire(self, body, query):
        account = self.account_for(body, required=False)
        with self.state.lock:
            targets = [account] if account else list(self.state.accounts_by_code.values())
            for target in targets:
                target.generation += 1
        return 200, {"expired": [t.code for t in targets]}

    def mint_token(self, body, query):
        account = self.account_for(body)
        lifetime = body.get("lifetimeS", None)
        if lifetime is not None and (not isinstance(lifetime, int) or isinstance(lifetime, bool)):
            raise ControlError(400, "lifetimeS must be an integer (negative for an expired token)")
        with self.state.lock:
            token, payload = self.state.issuer.issue(
                account.id, account.generation,
                self.state.token_lifetime_s if lifetime is None else lifetime)
        return 200, {"token": token, "nombreCompleto": account.nombre_completo, "payload": payload}

    def config(self, body, query):
        lifetime = body.get("tokenLifetimeS")
        if not isinstance(lifetime, int) or isinstance(lifetime, bool):
            raise ControlError(400, "tokenLifetimeS must be an integer")
        with self.state.lock:
            self.state.token_lifetime_s = lifetime
        return 200, {"tokenLifetimeS": lifetime}

    def get_requests(self, body, query):
        try:
            since = int(query.get("since", ["0"])[0])
        except ValueError:
            raise ControlError(400, "since must be an integer")
        return 200, {"requests": self.state.requests_since(since)}

    def clear_requests(self, body, query):
        with self.state.lock:
            self.state.requests.clear()
        return 200, {"requests": []}

    def get_panics(self, body, query):
        with self.state.lock:
            return 200, {"panics": [dict(p) for p in self.state.panics]}

    def down(self, body, query):
        self.listener.down()
        log("service port closed (down)")
        return 200, {"down": True, "port": self.listener.port}

    def up(self, body, query):
        try:
            self.listener.up()
        except OSError as error:
            raise ControlError(500, f"cannot listen on port {self.listener.port} again: {error}")
        log("service port open again (up)")
        return 200, {"down": False, "port": self.listener.port}

    def reset(self, body, query):
        self.state.reset()
        self.listener.up()
        return 200, {"reset": True}


# --- certificates --------------------------------------------------------------------------------

CA_CONFIG = """\
[req]
distinguished_name = dn
prompt = no
x509_extensions = v3_ca
[dn]
CN = RED Orvalia local test CA
[v3_ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
"""

SERVER_REQ_CONFIG = """\
[req]
distinguished_name = dn
prompt = no
[dn]
CN = localhost
"""

SERVER_EXTENSIONS = """\
[v3_server]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1,DNS:localhost{extra_names}
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid,issuer
"""


def openssl(*args):
    result = subprocess.run(["openssl", *args], capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"openssl {args[0]} failed: {result.stderr.strip()}")
    return result.stdout


def server_cert_usable(ca_path, cert_path, key_path, host_name):
    if not (os.path.exists(cert_path) and os.path.exists(key_path)):
        return False
    try:
        openssl("x509", "-in", cert_path, "-noout", "-checkend", str(CERT_RENEW_MARGIN_S))
        openssl("verify", "-CAfile", ca_path, "-verify_hostname", host_name or "localhost",
                cert_path)
    except RuntimeError:
        return False
    return True


def ensure_certificates(state_dir, host_name=None):
    """The test CA and the server certificate in state_dir, made on first use and then reused
    while it still names host_name (when given) besides 127.0.0.1 and localhost."""
    os.makedirs(state_dir, mode=0o700, exist_ok=True)
    ca_path, ca_key = os.path.join(state_dir, "ca.pem"), os.path.join(state_dir, "ca.key")
    cert_path = os.path.join(state_dir, "server.pem")
    key_path = os.path.join(state_dir, "server.key")
    with open(os.path.join(state_dir, ".lock"), "w") as lock_file, \
            tempfile.TemporaryDirectory(dir=state_dir) as work:
        fcntl.flock(lock_file, fcntl.LOCK_EX)
        old_umask = os.umask(0o077)
        try:
            if not (os.path.exists(ca_path) and os.path.exists(ca_key)):
                config = os.path.join(work, "ca.cnf")
                with open(config, "w") as f:
                    f.write(CA_CONFIG)
                openssl("req", "-x509", "-new", "-newkey", "rsa:2048", "-nodes", "-sha256",
                        "-days", str(CA_LIFETIME_DAYS), "-config", config,
                        "-keyout", os.path.join(work, "ca.key"), "-out", os.path.join(work, "ca.pem"))
                os.replace(os.path.join(work, "ca.key"), ca_key)
                os.chmod(os.path.join(work, "ca.pem"), 0o644)
                os.replace(os.path.join(work, "ca.pem"), ca_path)
                log(f"made test CA {ca_path}")
            if not server_cert_usable(ca_path, cert_path, key_path, host_name):
                req_config = os.path.join(work, "req.cnf")
                ext_config = os.path.join(work, "ext.cnf")
                with open(req_config, "w") as f:
                    f.write(SERVER_REQ_CONFIG)
                with open(ext_config, "w") as f:
                    f.write(SERVER_EXTENSIONS.format(
                        extra_names=f",DNS:{host_name}" if host_name else ""))
                csr = os.path.join(work, "server.csr")
                openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-config", req_config,
                        "-keyout", os.path.join(work, "server.key"), "-out", csr)
                openssl("x509", "-req", "-in", csr, "-CA", ca_path, "-CAkey", ca_key,
                        "-set_serial", "0x" + secrets.token_hex(16), "-sha256",
                        "-days", str(SERVER_CERT_LIFETIME_DAYS),
                        "-extfile", ext_config, "-extensions", "v3_server",
                        "-out", os.path.join(work, "server.pem"))
                os.replace(os.path.join(work, "server.key"), key_path)
                os.chmod(os.path.join(work, "server.pem"), 0o644)
                os.replace(os.path.join(work, "server.pem"), cert_path)
                log(f"made server certificate {cert_path}")
        finally:
            os.umask(old_umask)
    return ca_path, cert_path, key_path


# --- start-up ------------------------------------------------------------------------------------


def load_accounts(path):
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    accounts = [Account(entry) for entry in data["accounts"]]
    for account in accounts:
        if not CODE_PATTERN.fullmatch(account.code):
            raise ValueError(f"fixture code {account.code!r} is not cédula-número de red")
    if len({a.code for a in accounts}) != len(accounts) or len({a.id for a in accounts}) != len(
            accounts):
        raise ValueError("fixture codes and ids must be unique")
    return accounts


def load_secret(state_dir, persist):
    if not persist:
        return secrets.token_bytes(32)
    path = os.path.join(state_dir, "token-secret")
    try:
        with open(path, "rb") as f:
            secret = f.read()
        if len(secret) >= 32:
            return secret
    except FileNotFoundError:
        pass
    secret = secrets.token_bytes(32)
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "wb") as f:
        f.write(secret)
    return secret


def parse_args(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description="Local HTTPS monitoring service for tests and demos.")
    parser.add_argument("--port", type=int, default=0, help="HTTPS port on 127.0.0.1 (0: any free)")
    parser.add_argument("--control-port", type=int, default=0,
                        help="plain HTTP control port on 127.0.0.1 (0: any free)")
    parser.add_argument("--state-dir", required=True,
                        help="folder for the test CA and server certificate (made on first run)")
    parser.add_argument("--token-lifetime-s", type=int, default=DEFAULT_TOKEN_LIFETIME_S,
                        help="lifetime of issued tokens in seconds (default 180 days)")
    parser.add_argument("--fixture", default=os.path.join(here, "fixture.json"),
                        help="JSON file with the accounts")
    parser.add_argument("--host-name",
                        help="one more DNS name for the server certificate (the client resolves "
                             "it to 127.0.0.1 itself)")
    parser.add_argument("--persist-secret", action="store_true",
                        help="keep the token signing key in the state dir, so tokens survive restarts")
    return parser.parse_args(argv)


def main(argv=None):
    args = parse_args(argv)
    state_dir = os.path.abspath(args.state_dir)
    if args.host_name is not None and not re.fullmatch(r"[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)*",
                                                       args.host_name):
        raise ValueError(f"--host-name {args.host_name!r} is not a DNS name")
    ca_path, cert_path, key_path = ensure_certificates(state_dir, args.host_name)

    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.minimum_version = ssl.TLSVersion.TLSv1_2
    tls.load_cert_chain(cert_path, key_path)

    state = ServiceState(load_accounts(args.fixture),
                         TokenIssuer(load_secret(state_dir, args.persist_secret)),
                         args.token_lifetime_s)
    listener = ServiceListener(args.port, tls, state)
    listener.up()
    control = ControlServer(args.control_port, state, listener)
    threading.Thread(target=control.serve_forever, kwargs={"poll_interval": 0.1},
                     daemon=True).start()

    stop = threading.Event()
    for signum in (signal.SIGTERM, signal.SIGINT):
        signal.signal(signum, lambda *_: stop.set())

    print(json.dumps({
        "port": listener.port,
        "controlPort": control.server_address[1],
        "ca": ca_path,
        "origin": f"https://127.0.0.1:{listener.port}",
        "pid": os.getpid(),
    }), flush=True)
    log(f"listening on https://127.0.0.1:{listener.port}{API_BASE}, "
        f"control on http://127.0.0.1:{control.server_address[1]}")

    while not stop.wait(0.5):
        pass
    control.shutdown()
    control.server_close()
    listener.down()
    log("stopped")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (OSError, RuntimeError, ValueError, KeyError) as error:
        log(f"cannot start: {type(error).__name__}: {error}")
        sys.exit(1)
