"""What every realisation of the program's HTTP client must do, as one table of cases run
through each OS's orvalia-http-probe against local TLS servers (support.tls_servers).

A realisation is a unittest.TestCase that also derives from HttpClientContract; it gets one
test_<case> per entry of CASES. It sets HOST (the name of this machine it addresses the servers
by; other_host is the other one) and HANDSHAKE_BOUND_S, makes its client trust the PKI's "ca" in
start_client, and answers probe() and probe_concurrent() with the probe's JSON: {"status",
"headers", "body", "elapsedMs"} or {"error", "elapsedMs"}.
"""

import json
import shutil
import tempfile

from support.tls_servers import HOSTS, Server, SilentListener, make_pki
from support.waiting import stays, wait_until

# HTTP_CONNECT_TIMEOUT_MS and HTTP_REQUEST_TIMEOUT_MS
CONNECT_BOUND_S = 10.0
REQUEST_BOUND_S = 20.0
# HTTP_MAX_ANSWER_BYTES
ANSWER_CAP_BYTES = 1 << 20
# RedirectFollower::MAX_REDIRECTS
MAX_REDIRECTS = 10

CASES = []


def case(check):
    CASES.append((check.__name__, check))
    return check


class HttpClientContract:
    HOST = HOSTS[0]
    # The bound that ends a TLS handshake the server never answers: the connect bound or, where
    # the OS's stack counts the handshake as sending and receiving, the request bound.
    HANDSHAKE_BOUND_S = CONNECT_BOUND_S

    @classmethod
    def start_client(cls):
        """Makes the client trust the CA of cls.pki."""

    @classmethod
    def stop_client(cls):
        pass

    def probe(self, origin, url, method=None, body=None):
        raise NotImplementedError

    def probe_concurrent(self, origin, urls):
        raise NotImplementedError

    def __init_subclass__(cls, **kwargs):
        super().__init_subclass__(**kwargs)
        for name, check in CASES:
            setattr(cls, f"test_{name}", lambda self, check=check: check(self))

    @classmethod
    def setUpClass(cls):
        cls.pki = tempfile.mkdtemp(prefix="ohttp-pki-")
        make_pki(cls.pki)
        cls.server = Server(cls.pki)
        cls.start_client()

    @classmethod
    def tearDownClass(cls):
        cls.stop_client()
        cls.server.close()
        shutil.rmtree(cls.pki, ignore_errors=True)

    def setUp(self):
        self.server.forget()

    @property
    def other_host(self):
        return next(host for host in HOSTS if host != self.HOST)

    @property
    def origin(self):
        return self.server.origin(self.HOST)

    def fetch(self, path, method=None, body=None):
        return self.probe(self.origin, self.origin + path, method, body)

    def assertFails(self, answer, why=""):
        self.assertIn(why, answer.get("error", ""), answer)
        self.assertNotIn("status", answer)


@case
def answer_keeps_status_headers_and_body(t):
    answer = t.fetch("/QuimbalRedOrvA/api/x?a=1")
    t.assertEqual(answer.get("status"), 200, answer)
    t.assertEqual(json.loads(answer["body"]), {"path": "/QuimbalRedOrvA/api/x?a=1",
                                               "method": "GET"})
    t.assertIn(["X-Orvalia-MixedCase", "Kept"], answer["headers"])  # spelled as the server did
    t.assertIn(["Content-Type", "application/json"], answer["headers"])


@case
def post_sends_its_body_and_content_type_once(t):
    answer = t.fetch("/desktop/panico", "POST", '{"lat":-12.5,"lng":-77.25}')
    t.assertEqual(answer.get("status"), 200, answer)
    t.assertEqual(t.server.requests, [{"method": "POST", "path": "/desktop/panico",
                                       "body": '{"lat":-12.5,"lng":-77.25}',
                                       "contentType": "application/json"}])


@case
def statuses_without_a_body_answer_none(t):
    for status, body in ((204, ""), (205, ""), (304, ""), (500, "extra")):
        with t.subTest(status=status):
            answer = t.fetch(f"/status/{status}")
            t.assertEqual((answer.get("status"), answer.get("body")), (status, body), answer)


@case
def answers_past_the_cap_fail_at_once_and_end_their_connection(t):
    for path in (f"/long/{50_000_000}/announced", f"/long/{1 << 30}/chunked",
                 f"/long/{ANSWER_CAP_BYTES + 65536}/chunked"):
        with t.subTest(path=path):
            t.server.long_sent.clear()
            answer = t.fetch(path)
            t.assertFails(answer, "answer refused")
            t.assertLess(answer["elapsedMs"], 10000, answer)
            wait_until(lambda: t.server.long_sent, 10, what="the server to see the client go")
            t.assertLess(t.server.long_sent[0], 8 * ANSWER_CAP_BYTES)
    answer = t.fetch(f"/long/{ANSWER_CAP_BYTES}/chunked")
    t.assertEqual(len(answer.get("body", "")), ANSWER_CAP_BYTES,
                  {k: v for k, v in answer.items() if k != "body"})


@case
def certificates_it_does_not_trust_get_no_request(t):
    # another CA's certificate for this machine; the trusted CA's certificate for another name
    for cert in ("untrusted", "wrong"):
        with t.subTest(cert=cert), Server(t.pki, cert) as other:
            t.assertFails(t.probe(other.origin(t.HOST), other.origin(t.HOST) + "/x"))
            t.assertEqual(other.requests, [])


@case
def addresses_off_the_list_open_no_connection(t):
    with SilentListener() as listener:
        own = listener.origin(t.HOST)
        for origin, url in ((own, listener.origin(t.HOST, scheme="http") + "/x"),
                            (own, listener.origin(t.other_host) + "/x"),
                            (t.origin, own + "/x")):
            with t.subTest(url=url):
                t.assertFails(t.probe(origin, url, "POST", "{}"), "allow list")
        stays(lambda: listener.connections == 0, 0.5, what="no connection to the listener")


@case
def redirects_on_the_list_are_followed(t):
    t.server.redirects["/relative"] = (302, "/b?x=1")
    t.server.redirects["/see-other"] = (303, t.origin + "/landing")
    for path, landing in (("/relative", "/b?x=1"), ("/see-other", "/landing")):
        with t.subTest(path=path):
            answer = t.fetch(path)
            t.assertEqual(json.loads(answer["body"]), {"path": landing, "method": "GET"}, answer)
    for status in (307, 308):
        with t.subTest(status=status):
            t.server.redirects["/keep"] = (status, "/kept")
            t.server.requests.clear()
            t.assertEqual(t.fetch("/keep", "POST", '{"a":2}').get("status"), 200)
            t.assertEqual(t.server.requests[-1], {"method": "POST", "path": "/kept",
                                                  "body": '{"a":2}',
                                                  "contentType": "application/json"})


@case
def a_post_is_never_resent_as_a_get(t):
    for status in (301, 302, 303):
        with t.subTest(status=status):
            t.server.redirects["/see-other"] = (status, t.origin + "/landing")
            t.server.requests.clear()
            t.assertFails(t.fetch("/see-other", "POST", '{"a":1}'), "not followed")
            t.assertEqual([q["path"] for q in t.server.requests], ["/see-other"])


@case
def redirects_off_the_list_open_no_connection(t):
    with SilentListener() as listener:
        for target in (listener.origin(t.HOST) + "/x",
                       t.server.origin(t.HOST).replace("https:", "http:") + "/x",
                       t.server.origin(t.other_host) + "/x"):
            with t.subTest(target=target):
                t.server.redirects["/away"] = (301, target)
                t.server.requests.clear()
                t.assertFails(t.fetch("/away"), "redirect outside the HTTP allow list")
                t.assertEqual([q["path"] for q in t.server.requests], ["/away"])
        t.assertEqual(listener.connections, 0)


@case
def redirect_loops_end_after_the_last_allowed_hop(t):
    for status in (302, 308):
        with t.subTest(status=status):
            t.server.redirects["/loop"] = (status, "/loop")
            t.server.requests.clear()
            t.assertFails(t.fetch("/loop"), "too many redirects")
            t.assertEqual(len(t.server.requests), 1 + MAX_REDIRECTS)


@case
def silent_servers_fail_within_their_bound(t):
    # Silent during the TLS handshake: the realisation's HANDSHAKE_BOUND_S; silent after the
    # request: the request bound.
    for cert, bound_s in ((None, t.HANDSHAKE_BOUND_S), ("right", REQUEST_BOUND_S)):
        with t.subTest(handshake=bool(cert)), SilentListener(t.pki, cert) as listener:
            origin = listener.origin(t.HOST)
            answer = t.probe(origin, origin + "/desktop/panico", "POST", "{}")
            t.assertFails(answer)
            t.assertGreaterEqual(listener.connections, 1)
            t.assertGreater(answer["elapsedMs"] / 1000, bound_s - 2, answer)
            t.assertLess(answer["elapsedMs"] / 1000, bound_s + 3, answer)


@case
def a_hung_exchange_does_not_hold_up_later_ones(t):
    hung, later = t.probe_concurrent(t.origin, [t.origin + "/hang", t.origin + "/later"])
    t.assertEqual(later.get("status"), 200, later)
    t.assertLess(later["elapsedMs"], 5000, later)
    t.assertFails(hung)
    t.assertGreater(hung["elapsedMs"] / 1000, REQUEST_BOUND_S - 2, hung)
    t.assertLess(hung["elapsedMs"] / 1000, REQUEST_BOUND_S + 3, hung)
