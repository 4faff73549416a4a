"""Tests of the local monitoring service over real HTTPS, verified with the CA it makes."""

import base64
import hashlib
import hmac
import http.client
import json
import os
import shutil
import socket
import ssl
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "monitoring-service"))

from control import ControlError, start_service  # noqa: E402

API = "/QuimbalRedOrvA/api"
JSON_TYPE = "application/json; charset=utf-8"
CODE_A = "KTRM204-7"
NAME_A = "María José Quispe Ñáñez"
CODE_B = "PLVA881-3"
CODE_INACTIVE = "XQDR450-12"
LIFETIME_S = 4321


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


def b64url_json(piece):
    return json.loads(base64.urlsafe_b64decode(piece + "=" * (-len(piece) % 4)))


class Answer:
    def __init__(self, response):
        self.status = response.status
        self.headers = response.headers
        self.raw = response.read()

    @property
    def content_type(self):
        return self.headers.get("Content-Type")

    def json(self):
        return json.loads(self.raw.decode("utf-8"))


_shared = {}


def setUpModule():
    tmp = tempfile.mkdtemp(prefix="svc-test-")
    _shared["tmp"] = tmp
    _shared["svc"] = start_service(os.path.join(tmp, "state"), token_lifetime_s=LIFETIME_S,
                                   stderr_path=os.path.join(tmp, "service.log"))


def tearDownModule():
    _shared["svc"].stop()
    shutil.rmtree(_shared["tmp"], ignore_errors=True)


class ServiceTestCase(unittest.TestCase):
    """All tests share one service process; every test starts from a reset service."""

    def setUp(self):
        self.svc = _shared["svc"]
        self.control = self.svc.control
        self.state_dir = os.path.join(_shared["tmp"], "state")
        self.control.reset()

    def connection(self):
        return http.client.HTTPSConnection("127.0.0.1", self.svc.port, timeout=20,
                                           context=self.svc.tls_context())

    def call(self, method, path, body=None, token=None, raw=None, content_type=None,
             headers=None, conn=None):
        """One request as the desktop client makes it: Accept, JSON body, bearer token."""
        sent = {"Accept": "application/json"}
        data = raw
        if body is not None:
            data = json.dumps(body, ensure_ascii=False).encode("utf-8")
        if data is not None:
            sent["Content-Type"] = content_type or "application/json"
        if token is not None:
            sent["Authorization"] = "Bearer " + token
        sent.update(headers or {})
        own = conn is None
        conn = conn or self.connection()
        try:
            conn.request(method, API + path, body=data, headers=sent)
            return Answer(conn.getresponse())
        finally:
            if own:
                conn.close()

    def register(self, code=CODE_A):
        answer = self.call("POST", "/mobile/auth/register", {"Cedula": code})
        self.assertEqual(answer.status, 200, answer.raw)
        return answer.json()["token"]

    def assert_error(self, answer, status, code=None, message=None):
        self.assertEqual(answer.status, status, answer.raw)
        self.assertEqual(answer.content_type, JSON_TYPE)
        body = answer.json()
        if code is not None:
            self.assertEqual(body.get("code"), code)
        self.assertIsInstance(body.get("message"), str)
        self.assertTrue(body["message"].strip())
        if message is not None:
            self.assertEqual(body["message"], message)
        return body


class CertificateAndLifecycleTest(ServiceTestCase):
    def test_serves_only_with_its_ca_and_reuses_it_on_restart(self):
        with self.assertRaises(ssl.SSLCertVerificationError):
            conn = http.client.HTTPSConnection("127.0.0.1", self.svc.port, timeout=10,
                                               context=ssl.create_default_context())
            conn.request("GET", API + "/mobile/estado")
        for name in ("ca.pem", "server.pem"):
            self.assertTrue(os.path.exists(os.path.join(self.state_dir, name)))
        with open(self.svc.ca, "rb") as f:
            first_ca = f.read()
        with open(os.path.join(self.state_dir, "server.pem"), "rb") as f:
            first_cert = f.read()

        second = start_service(self.state_dir)
        try:
            self.assertEqual(second.ca, self.svc.ca)
            conn = http.client.HTTPSConnection("localhost", second.port, timeout=10,
                                               context=second.tls_context())
            conn.request("GET", API + "/mobile/estado")
            self.assertEqual(conn.getresponse().status, 401)
            conn.close()
        finally:
            self.assertEqual(second.stop(), 0, "SIGTERM should end the service cleanly")
        with open(self.svc.ca, "rb") as f:
            self.assertEqual(f.read(), first_ca)
        with open(os.path.join(self.state_dir, "server.pem"), "rb") as f:
            self.assertEqual(f.read(), first_cert)


    def test_host_name_joins_the_certificate_signed_by_the_same_ca(self):
        name = "servicio.example.test"
        state = os.path.join(_shared["tmp"], "named-state")
        shutil.copytree(self.state_dir, state, ignore=shutil.ignore_patterns("token-secret"))
        def read(path):
            with open(path, "rb") as f:
                return f.read()

        unnamed_cert = read(os.path.join(state, "server.pem"))

        def handshake(svc, host):
            with socket.create_connection(("127.0.0.1", svc.port), timeout=10) as raw:
                with svc.tls_context().wrap_socket(raw, server_hostname=host):
                    pass

        named = start_service(state, extra_args=["--host-name", name])
        try:
            self.assertEqual(read(named.ca), read(self.svc.ca))
            for host in (name, "localhost"):
                handshake(named, host)
            with self.assertRaises(ssl.SSLCertVerificationError):
                handshake(named, "otro.example.test")
        finally:
            named.stop()
        named_cert = read(os.path.join(state, "server.pem"))
        self.assertNotEqual(named_cert, unnamed_cert, "a certificate without the name is remade")

        again = start_service(state)
        again.stop()
        self.assertEqual(read(os.path.join(state, "server.pem")), named_cert,
                         "it still serves localhost: kept")


class RegisterTest(ServiceTestCase):
    def test_known_code_gives_a_signed_token_with_the_configured_lifetime(self):
        answer = self.call("POST", "/mobile/auth/register", {"Cedula": CODE_A})
        self.assertEqual(answer.status, 200)
        self.assertEqual(answer.content_type, JSON_TYPE)
        self.assertIn("Ñáñez".encode("utf-8"), answer.raw)
        body = answer.json()
        self.assertEqual(body["nombreCompleto"], NAME_A)

        pieces = body["token"].split(".")
        self.assertEqual(len(pieces), 3)
        self.assertFalse(any("=" in p for p in pieces))
        self.assertEqual(b64url_json(pieces[0]), {"alg": "HS256", "typ": "JWT"})
        payload = b64url_json(pieces[1])
        self.assertTrue(payload["sub"])
        self.assertEqual(payload["exp"] - payload["iat"], LIFETIME_S)
        self.assertLessEqual(abs(payload["iat"] - time.time()), 60)
        self.assertEqual(self.call("GET", "/mobile/estado", token=body["token"]).status, 200)

    def test_refused_codes(self):
        cases = [
            ("leading blank", {"Cedula": " " + CODE_A}, 400, "CODIGO_INVALIDO"),
            ("trailing line end", {"Cedula": CODE_A + "\n"}, 400, "CODIGO_INVALIDO"),
            ("no hyphen", {"Cedula": "KTRM2047"}, 400, "CODIGO_INVALIDO"),
            ("empty", {"Cedula": ""}, 400, "CODIGO_FALTANTE"),
            ("missing member", {"cedula": CODE_A}, 400, "CODIGO_FALTANTE"),
            ("not a text", {"Cedula": 2047}, 400, "CODIGO_FALTANTE"),
            ("unknown", {"Cedula": "ZZZZ999-1"}, 404, "CODIGO_NO_ENCONTRADO"),
            ("letter case matters", {"Cedula": CODE_A.lower()}, 404, "CODIGO_NO_ENCONTRADO"),
            ("inactive account", {"Cedula": CODE_INACTIVE}, 403, "RED_INACTIVA"),
        ]
        for name, body, status, code in cases:
            with self.subTest(name):
                self.assert_error(self.call("POST", "/mobile/auth/register", body), status, code)
        with self.subTest("not JSON"):
            answer = self.call("POST", "/mobile/auth/register", raw=b"Cedula=KTRM204-7")
            self.assert_error(answer, 400)
        with self.subTest("form content type"):
            answer = self.call("POST", "/mobile/auth/register", {"Cedula": CODE_A},
                               content_type="application/x-www-form-urlencoded")
            self.assert_error(answer, 415)


class TokenTest(ServiceTestCase):
    def test_refused_bearer_tokens_give_401(self):
        good = self.register()
        header, payload, signature = good.split(".")
        claims = b64url_json(payload)
        longer = b64url(json.dumps(dict(claims, exp=claims["exp"] + 10**6)).encode())
        unsigned_header = b64url(b'{"alg":"none","typ":"JWT"}')
        foreign_input = header + "." + payload
        foreign = foreign_input + "." + b64url(
            hmac.new(b"k" * 32, foreign_input.encode(), hashlib.sha256).digest())
        expired = self.control.mint_token(CODE_A, lifetime_s=-5)["token"]
        cases = [
            ("no header", {}),
            ("basic scheme", {"Authorization": "Basic " + good}),
            ("bearer without token", {"Authorization": "Bearer "}),
            ("payload changed", {"Authorization": f"Bearer {header}.{longer}.{signature}"}),
            ("alg none", {"Authorization": f"Bearer {unsigned_header}.{payload}."}),
            ("other key", {"Authorization": "Bearer " + foreign}),
            ("expired", {"Authorization": "Bearer " + expired}),
        ]
        for name, headers in cases:
            with self.subTest(name):
                answer = self.call("GET", "/mobile/estado", headers=headers)
                self.assertEqual(answer.status, 401)
        self.assertEqual(self.call("GET", "/mobile/estado", token=good).status, 200)


class PanicTest(ServiceTestCase):
    def test_one_active_panic_until_cancelled(self):
        token = self.register()
        estado = self.call("GET", "/mobile/estado", token=token)
        self.assertEqual((estado.status, estado.json()), (200, {"panicoActivo": None}))

        first = self.call("POST", "/desktop/panico", {}, token=token)
        self.assertEqual(first.status, 200)
        self.assertEqual(first.content_type, JSON_TYPE)
        panico_id = first.json()["panicoId"]
        self.assertIsInstance(panico_id, int)
        self.assertGreaterEqual(panico_id, 1001)

        self.assert_error(self.call("POST", "/desktop/panico", {}, token=token), 409,
                          "PANICO_ACTIVO")
        self.assertEqual(self.call("GET", "/mobile/estado", token=token).json()["panicoActivo"]["id"],
                         panico_id)

        cancel = self.call("POST", f"/mobile/panico/{panico_id}/cancelar", token=token)
        self.assertEqual((cancel.status, cancel.raw), (204, b""))
        self.assertIsNone(self.call("GET", "/mobile/estado", token=token).json()["panicoActivo"])
        self.assert_error(self.call("POST", f"/mobile/panico/{panico_id}/cancelar", token=token),
                          404, "PANICO_NO_ENCONTRADO")

        again = self.call("POST", "/desktop/panico", {}, token=token)
        self.assertGreater(again.json()["panicoId"], panico_id)

    def test_panics_belong_to_their_account(self):
        token_a, token_b = self.register(CODE_A), self.register(CODE_B)
        panico_id = self.call("POST", "/desktop/panico", {}, token=token_a).json()["panicoId"]
        self.assertIsNone(self.call("GET", "/mobile/estado", token=token_b).json()["panicoActivo"])
        self.assert_error(self.call("POST", f"/mobile/panico/{panico_id}/cancelar", token=token_b),
                          404)
        self.assertEqual(self.call("POST", "/desktop/panico", {}, token=token_b).status, 200)
        self.assertEqual(self.call("GET", "/mobile/estado", token=token_a).json()["panicoActivo"]["id"],
                         panico_id)

    def test_position_is_kept_and_checked(self):
        token = self.register()
        answer = self.call("POST", "/desktop/panico", {"lat": -0.180653, "lng": -78.467834},
                           token=token)
        self.assertEqual(answer.status, 200)
        active = self.call("GET", "/mobile/estado", token=token).json()["panicoActivo"]
        self.assertEqual((active["lat"], active["lng"]), (-0.180653, -78.467834))

        self.control.reset()
        for name, body in [("text lat", {"lat": "-0.18", "lng": -78.4}),
                           ("lat only", {"lat": -0.18}),
                           ("out of range", {"lat": 91, "lng": 0})]:
            with self.subTest(name):
                self.assert_error(self.call("POST", "/desktop/panico", body, token=token), 400)
        self.assertIsNone(self.call("GET", "/mobile/estado", token=token).json()["panicoActivo"])


class ScriptTest(ServiceTestCase):
    def test_scripted_answer_replaces_the_next_one_only(self):
        token = self.register()
        cases = [
            ("html 500", {"status": 500, "body": "<html>fallo</html>", "contentType": "text/html"},
             500, "text/html", b"<html>fallo</html>"),
            ("json value", {"status": 200, "body": {"panicoId": "ñ"}},
             200, JSON_TYPE, '{"panicoId":"ñ"}'.encode("utf-8")),
            ("no content type", {"status": 200, "body": "{}", "contentType": None},
             200, None, b"{}"),
            ("no content", {"status": 204}, 204, None, b""),
            ("extra header", {"status": 503, "headers": {"Retry-After": "5"}}, 503, JSON_TYPE, b""),
        ]
        for name, scripted, status, content_type, raw in cases:
            with self.subTest(name):
                self.control.script_next(scripted)
                answer = self.call("POST", "/desktop/panico", {}, token=token)
                self.assertEqual((answer.status, answer.content_type, answer.raw),
                                 (status, content_type, raw))
                if "headers" in scripted:
                    self.assertEqual(answer.headers.get("Retry-After"), "5")
        self.assertEqual(self.control.pending_script(), [])
        self.assertIsInstance(self.call("POST", "/desktop/panico", {}, token=token).json()["panicoId"],
                              int)

    def test_times_method_and_path_choose_the_requests(self):
        token = self.register()
        self.control.script_next({"status": 500}, times=2, path="/desktop/panico")
        self.control.script_next({"status": 404, "body": ""}, path="/mobile/panico/*/cancelar")
        self.control.script_next({"status": 503}, method="GET")
        self.assertEqual(self.call("GET", "/mobile/estado", token=token).status, 503)
        self.assertEqual(self.call("GET", "/mobile/estado", token=token).status, 200)
        statuses = [self.call("POST", "/desktop/panico", {}, token=token).status for _ in range(3)]
        self.assertEqual(statuses, [500, 500, 200])
        self.assertEqual(self.call("POST", "/mobile/panico/1/cancelar", token=token).status, 404)
        self.assertEqual(self.control.pending_script(), [])

    def test_delayed_answer_does_not_hold_up_others(self):
        token = self.register()
        self.control.script_next({"delayMs": 1500, "status": 500}, path="/desktop/panico")
        result = {}

        def slow():
            started = time.monotonic()
            result["status"] = self.call("POST", "/desktop/panico", {}, token=token).status
            result["elapsed"] = time.monotonic() - started

        worker = threading.Thread(target=slow)
        worker.start()
        self.control.wait_requests(1, path="/desktop/panico", answered=False)
        self.assertEqual(self.call("GET", "/mobile/estado", token=token).status, 200)
        self.assertTrue(worker.is_alive(), "the delayed answer came back too early")
        worker.join(20)
        self.assertEqual(result["status"], 500)
        self.assertGreaterEqual(result["elapsed"], 1.5)

        # A delay without a status holds up the service's own answer.
        self.control.script_next({"delayMs": 200})
        self.assertEqual(self.call("POST", "/desktop/panico", {}, token=token).status, 200)

    def test_close_drops_the_connection_unanswered(self):
        token = self.register()
        self.control.script_next({"close": True})
        with self.assertRaises((http.client.HTTPException, OSError)):
            self.call("POST", "/desktop/panico", {}, token=token)
        entry = self.control.requests_log(path="/desktop/panico")[-1]
        self.assertTrue(entry["dropped"])
        self.assertIsNone(entry["status"])
        self.assertEqual(self.call("POST", "/desktop/panico", {}, token=token).status, 200)

    def test_filled_bodies_have_their_length_shape_and_pace(self):
        token = self.register()
        cases = [
            ({"bytes": 100000}, 200, str(100000), b'{"message":"xx', b'xx"}'),
            ({"bytes": 70000, "shape": "nested", "announce": False}, 500, None, b"[[[", b"[[["),
            ({"bytes": 400000, "bytesPerS": 1000000}, 200, str(400000), b"{", b"}"),
        ]
        for fill, status, length, head, tail in cases:
            with self.subTest(fill=fill):
                self.control.script_next({"status": status, "fill": fill})
                started = time.monotonic()
                answer = self.call("POST", "/desktop/panico", {}, token=token)
                elapsed = time.monotonic() - started
                self.assertEqual(answer.status, status)
                self.assertEqual(answer.headers.get("Content-Length"), length)
                self.assertEqual(len(answer.raw), fill["bytes"])
                self.assertEqual((answer.raw[:len(head)], answer.raw[-len(tail):]), (head, tail))
                if "bytesPerS" in fill:
                    self.assertGreaterEqual(elapsed, fill["bytes"] / fill["bytesPerS"] - 0.1)
        for fill in [{"bytes": 0}, {"bytes": 10, "shape": "tree"}, {"bytes": 10, "rate": 1}]:
            with self.subTest(fill=fill), self.assertRaises(ControlError):
                self.control.script_next({"status": 200, "fill": fill})
        with self.assertRaises(ControlError):
            self.control.script_next({"status": 200, "body": "x", "fill": {"bytes": 10}})

    def test_malformed_script_is_refused(self):
        for answer in [{"stauts": 500}, {"status": "500"}, {"status": 500, "times": 0}]:
            with self.subTest(answer=answer), self.assertRaises(ControlError):
                self.control.script_next(answer)
        self.assertEqual(self.control.pending_script(), [])


class AccountControlTest(ServiceTestCase):
    def test_inactive_account_gets_403_on_every_operation(self):
        token, other = self.register(CODE_A), self.register(CODE_B)
        panico_id = self.call("POST", "/desktop/panico", {}, token=token).json()["panicoId"]
        message = "Tu red no tiene el servicio contratado este mes."
        self.control.set_inactive(CODE_A, message)
        requests = [
            ("register", "POST", "/mobile/auth/register", {"Cedula": CODE_A}, None),
            ("estado", "GET", "/mobile/estado", None, token),
            ("panico", "POST", "/desktop/panico", {}, token),
            ("cancelar", "POST", f"/mobile/panico/{panico_id}/cancelar", None, token),
        ]
        for name, method, path, body, bearer in requests:
            with self.subTest(name):
                self.assert_error(self.call(method, path, body, token=bearer), 403, "RED_INACTIVA",
                                  message)
        self.assertEqual(self.call("GET", "/mobile/estado", token=other).status, 200)
        self.control.set_active(CODE_A)
        self.assertEqual(self.call("GET", "/mobile/estado", token=token).status, 200)

    def test_expired_tokens_get_401_until_registered_again(self):
        token_a, token_b = self.register(CODE_A), self.register(CODE_B)
        self.control.expire_tokens(CODE_A)
        self.assertEqual(self.call("GET", "/mobile/estado", token=token_a).status, 401)
        self.assertEqual(self.call("GET", "/mobile/estado", token=token_b).status, 200)
        fresh = self.register(CODE_A)
        self.assertEqual(self.call("GET", "/mobile/estado", token=fresh).status, 200)

        self.control.expire_tokens()
        self.control.reset()  # a reset must not bring expired tokens back
        for token in (fresh, token_b):
            self.assertEqual(self.call("POST", "/desktop/panico", {}, token=token).status, 401)


class RequestLogTest(ServiceTestCase):
    def test_log_holds_requests_as_received(self):
        raw_register = '{"Cedula": "KTRM204-7"}'.encode("utf-8")
        register = self.call("POST", "/mobile/auth/register", raw=raw_register)
        token = register.json()["token"]
        self.call("POST", "/desktop/panico", raw=b"{}", token=token)
        self.call("GET", "/mobile/estado", token=token)

        log = self.control.requests_log()
        self.assertEqual([(e["method"], e["path"], e["status"]) for e in log], [
            ("POST", API + "/mobile/auth/register", 200),
            ("POST", API + "/desktop/panico", 200),
            ("GET", API + "/mobile/estado", 200),
        ])
        self.assertEqual(log[0]["body"], raw_register.decode("utf-8"))
        self.assertNotIn("authorization", log[0]["headers"])
        self.assertEqual(log[1]["body"], "{}")
        self.assertEqual(log[1]["headers"]["authorization"], "Bearer " + token)
        self.assertEqual(log[1]["headers"]["content-type"], "application/json")
        self.assertIn(["Authorization", "Bearer " + token], log[1]["rawHeaders"])
        self.assertIsNone(log[2]["body"])
        times = [e["timeMs"] for e in log]
        self.assertEqual(times, sorted(times))
        self.assertLessEqual(abs(times[0] - time.time() * 1000), 60000)

        self.assertEqual(len(self.control.requests_log(path="/desktop/panico")), 1)
        self.assertEqual(len(self.control.requests_log(method="GET")), 1)
        self.control.clear_log()
        self.assertEqual(self.control.requests_log(), [])

        service_log = self.svc.stderr_text()
        self.assertIn("/desktop/panico", service_log)
        self.assertNotIn(token, service_log)
        self.assertNotIn(token.split(".")[2], service_log)


class DownUpTest(ServiceTestCase):
    def test_down_refuses_and_cuts_connections_until_up(self):
        token = self.register()
        kept = self.connection()
        self.assertEqual(self.call("GET", "/mobile/estado", token=token, conn=kept).status, 200)

        self.control.down()
        try:
            with self.assertRaises(ConnectionRefusedError):
                self.call("GET", "/mobile/estado", token=token)
            with self.assertRaises((http.client.HTTPException, OSError)):
                self.call("GET", "/mobile/estado", token=token, conn=kept)
        finally:
            self.control.up()
        kept.close()
        self.assertEqual(self.call("GET", "/mobile/estado", token=token).status, 200)
        self.assertEqual(self.control.health()["port"], self.svc.port)


class ControlGuardTest(ServiceTestCase):
    def test_control_port_refuses_foreign_callers(self):
        cases = [
            ("foreign host", {"Host": "rebound.example:80", "Content-Type": "application/json"}, 403),
            ("form post", {"Content-Type": "application/x-www-form-urlencoded"}, 415),
        ]
        for name, headers, status in cases:
            with self.subTest(name):
                conn = http.client.HTTPConnection("127.0.0.1", self.svc.control_port, timeout=10)
                conn.request("POST", "/down", body=b"{}", headers=headers)
                self.assertEqual(conn.getresponse().status, status)
                conn.close()
        self.assertFalse(self.control.health()["down"])


if __name__ == "__main__":
    unittest.main()
