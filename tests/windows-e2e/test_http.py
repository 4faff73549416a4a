"""The Windows program's HTTP client (WinHTTP) under Wine: the client contract
(support.http_contract) against local TLS servers, and the local monitoring service through it.
Uses orvalia-http-probe, built from the same client code as the program.

Run with /usr/bin/python3 (ports are picked freely, so no private network is needed):
    ORVALIA_BUILD_DIR=build/windows-dev /usr/bin/python3 -m unittest tests/windows-e2e/test_http.py
"""

import json
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import harness  # noqa: E402
from support.http_contract import REQUEST_BOUND_S, HttpClientContract  # noqa: E402


class WinHttpClientContract(HttpClientContract, unittest.TestCase):
    HOST = "localhost"
    HANDSHAKE_BOUND_S = REQUEST_BOUND_S

    @classmethod
    def start_client(cls):
        cls.session = harness.WineSession("http")
        cls.session.trust_ca(os.path.join(cls.pki, "ca.pem"))

    @classmethod
    def stop_client(cls):
        cls.session.close()

    def probe(self, origin, url, method=None, body=None):
        method_body = ([method] if method else []) + ([body] if body else [])
        return self.session.tool_json("http-probe", origin, url, *method_body, timeout=90)

    def probe_concurrent(self, origin, urls):
        return self.session.tool_json("http-probe", origin, "--concurrent", *urls, timeout=90)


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
