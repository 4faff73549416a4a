"""The program's exchanges on networks as people have them: redirect hops that are slow, a pooled
connection that died while idle, answers far longer than any the service gives, and a proxy
(one that tunnels, one that asks for credentials).

Each scenario runs the real program against the local monitoring service.
Run with /usr/bin/python3 (see tests/e2e/run).
"""

import os
import select
import socket
import subprocess
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import harness  # noqa: E402
import scenario_support as s  # noqa: E402

API = "/QuimbalRedOrvA/api"
REQUEST_BOUND_S = 20
FIRST_NOTICE_WITHIN_S = 21
PROMPT_S = 3.0  # press to request at the service, past a dead connection
IDLE_S = 10  # how long the connection sits idle (and dead) before the press
OFFLINE_TEXT = "No hay conexión con el servidor."
FAILED_TITLE = "No se pudo enviar el pánico"
PEAK_ALLOWANCE_KIB = 8 * 1024
STOP_JOIN_S = 10
PROXY_AUTH_TEXT = ("El proxy de la red pide autenticación y la app no puede dársela. Pide a quien "
                   "administra la red que permita la conexión con el servidor.")

# Answers no service should give: (name, scripted status, fill).
OVERSIZED = [
    ("50 MB answer", 200, {"bytes": 50_000_000}),
    ("1 GiB answer at 20 MiB/s", 200,
     {"bytes": 1 << 30, "bytesPerS": 20 << 20, "announce": False}),
    ("10 MB nested error body", 500,
     {"bytes": 10_000_000, "shape": "nested", "announce": False}),
]


def memory_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise harness.HarnessError(f"no {field} for pid {pid}")


def reset_peak(pid):
    """From now on VmHWM is the peak since this moment."""
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")


def established_ports(service_port):
    """The client ports of the connections open to the service."""
    out = subprocess.run(["ss", "-tnH", "state", "established", f"( dport = :{service_port} )"],
                         capture_output=True, text=True, check=True).stdout
    return sorted({int(line.split()[2].rsplit(":", 1)[1]) for line in out.splitlines() if line})


def nft(*args):
    # A namespace of the suite's own holds the loopback interface only.
    if [name for _, name in socket.if_nameindex()] != ["lo"]:
        raise harness.HarnessError("nft would change the machine's own packet filter: run the "
                                   "suite as root through tests/e2e/run (a network namespace "
                                   "of its own)")
    subprocess.run(["nft", *args], check=True, capture_output=True, text=True)


class ConnectProxy:
    """An HTTP proxy on 127.0.0.1 that tunnels CONNECT, or answers it 407. Logs each tunnel:
    {"target", "opened", "closed", "bytes"} (times from time.time())."""

    def __init__(self, answer_407=False):
        self.answer_407 = answer_407
        self.tunnels = []
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.url = f"http://127.0.0.1:{self.listener.getsockname()[1]}"
        self.stopping = False
        self._lock = threading.Lock()
        self._clients = set()
        self._threads = []
        self._acceptor = threading.Thread(target=self._accept, daemon=True)
        self._acceptor.start()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            with self._lock:
                if self.stopping:
                    client.close()
                    return
                self._clients.add(client)
                serving = threading.Thread(target=self._serve, args=(client,), daemon=True)
                self._threads.append(serving)
            serving.start()

    def _serve(self, client):
        try:
            self._tunnel(client)
        except OSError:
            pass  # the program or stop() closed it
        finally:
            with self._lock:
                self._clients.discard(client)
            client.close()

    def _tunnel(self, client):
        head = b""
        while b"\r\n\r\n" not in head:
            data = client.recv(4096)
            if not data:
                return
            head += data
        line = head.split(b"\r\n", 1)[0].decode()
        method, target = line.split()[:2]
        entry = {"method": method, "target": target, "opened": time.time(), "closed": None,
                 "bytes": 0}
        self.tunnels.append(entry)
        if self.answer_407 or method != "CONNECT":
            body = b"<html>Proxy authentication required</html>"
            client.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                           b"Proxy-Authenticate: Basic realm=\"corp\"\r\n"
                           b"Content-Type: text/html\r\nContent-Length: %d\r\n\r\n%s"
                           % (len(body), body))
            entry["closed"] = time.time()
            return
        host, port = target.rsplit(":", 1)
        with socket.create_connection((host, int(port)), timeout=10) as upstream:
            client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            ends = [client, upstream]
            done = False
            while not done and not self.stopping:
                ready, _, _ = select.select(ends, [], [], 1)
                for end in ready:
                    data = end.recv(65536)
                    if not data:
                        done = True
                        break
                    (upstream if end is client else client).sendall(data)
                    entry["bytes"] += len(data)
        entry["closed"] = time.time()

    def carried(self, request):
        """Whether a request the service logged came while a tunnel of ours was open."""
        at = request["timeMs"] / 1000
        return any(t["method"] == "CONNECT" and t["bytes"] > 0 and t["opened"] <= at
                   and (t["closed"] is None or at <= t["closed"]) for t in self.tunnels)

    def stop(self):
        """Ends the proxy for good: its port no longer answers and none of its threads is left.
        Closing alone would not do: a thread blocked in accept() is not woken by close(), and
        when the call is restarted (after a stop, a freeze, a signal) it accepts on whatever
        socket then has the fd number, such as the next scenario's proxy."""
        with self._lock:
            self.stopping = True
            clients = list(self._clients)
            threads = list(self._threads)
        self.listener.shutdown(socket.SHUT_RDWR)  # wakes the accept() with an error
        for client in clients:
            try:
                client.shutdown(socket.SHUT_RDWR)  # wakes a recv() or select() on it
            except OSError:
                pass
        for thread in [self._acceptor] + threads:
            # Each thread was just woken and has only to return: the bound is scheduling
            # latency with a wide margin for a machine twice oversubscribed.
            thread.join(STOP_JOIN_S)
            if thread.is_alive():
                raise harness.HarnessError(f"the proxy at {self.url} did not stop within "
                                           f"{STOP_JOIN_S} s")
        self.listener.close()


class Network(s.ServiceScenario):
    SERVICE_LOG = "network-service.log"

    def test_slow_redirect_hops_share_the_attempts_bound(self):
        with s.session("slow-hops", accessibility=False) as desktop:
            self.start_registered_hidden(desktop)
            # Three hops on the service's own origin, each slow but inside the bound by itself.
            self.control.script_next({"status": 307, "delayMs": 8000,
                                      "headers": {"Location": API + s.PANIC_PATH}},
                                     times=3, method="POST", path=s.PANIC_PATH)
            pressed = time.time()
            s.press_shortcut(desktop)

            [first] = s.wait_notification(desktop, "Reintentando…",
                                          timeout=FIRST_NOTICE_WITHIN_S + 5)
            self.assertLess(first["time"] - pressed, FIRST_NOTICE_WITHIN_S)
            self.assertGreaterEqual(first["time"] - pressed, REQUEST_BOUND_S - 1)
            self.assertEqual(first["body"], f"{OFFLINE_TEXT} Reintentando (1/3)…")
            s.wait_notification(desktop, "Pánico enviado", timeout=15)
            # The third hop was given up at the bound; the retry was answered.
            posts = self.control.requests_log(method="POST", path=s.PANIC_PATH)
            self.assertEqual(len(posts), 4, posts)
            self.assertLess(posts[2]["timeMs"] / 1000 - pressed, REQUEST_BOUND_S)
            self.assertGreater(posts[3]["timeMs"] / 1000 - pressed, REQUEST_BOUND_S)
            self.assertEqual(posts[3]["status"], 200)

    def test_a_pooled_connection_that_died_while_idle_holds_up_no_panic(self):
        with s.session("dead-connection", accessibility=False) as desktop:
            _, program = self.start_registered_hidden(desktop)
            harness.wait_until(lambda: established_ports(self.svc.port), 5,
                               what="the start-up check's connection")
            # Whatever the program keeps now dies without a word: its packets go nowhere.
            ports = established_ports(self.svc.port)
            nft("add", "table", "inet", "orvalia_dead")
            try:
                nft("add", "chain", "inet", "orvalia_dead", "out",
                    "{ type filter hook output priority 0 ; }")
                for port in ports:
                    nft("add", "rule", "inet", "orvalia_dead", "out", "tcp", "sport", str(port),
                        "drop")
                    nft("add", "rule", "inet", "orvalia_dead", "out", "tcp", "dport", str(port),
                        "drop")
                time.sleep(IDLE_S)  # the computer sits idle
                self.control.clear_log()
                pressed = time.time()
                s.press_shortcut(desktop)
                [panic] = self.control.wait_requests(1, method="POST", path=s.PANIC_PATH,
                                                     timeout_s=REQUEST_BOUND_S + 10)
                took = panic["timeMs"] / 1000 - pressed
                print(f"press to request past a dead pooled connection: {took:.2f} s",
                      file=sys.stderr)
                self.assertLess(took, PROMPT_S)
                s.wait_notification(desktop, "Pánico enviado", timeout=10)
                self.assertEqual([n["title"] for n in desktop.notifications()],
                                 ["Pánico enviado"])
            finally:
                nft("delete", "table", "inet", "orvalia_dead")
            self.assertTrue(program.alive())

    def assert_peak_within(self, pid, idle_kib, what):
        peak = memory_kib(pid, "VmHWM")
        print(f"{what}: peak {peak - idle_kib:+d} KiB over the idle {idle_kib} KiB",
              file=sys.stderr)
        # A sanitizer build keeps freed memory in quarantine: its peak says nothing of ours.
        if not harness.SANITIZED:
            self.assertLessEqual(peak - idle_kib, PEAK_ALLOWANCE_KIB, what)

    def test_oversized_answers_fail_as_usual_without_growing_the_program(self):
        with s.session("oversized") as desktop:
            program = desktop.start()
            window = desktop.wait_window_visible(20)
            page = s.Page(desktop)
            page.wait_view("register")
            s.wait_core_ready(program)
            # The first exchange of a run sets up TLS (libraries, the system's CAs): an ordinary
            # failed registration first, so the level is that of a program that has talked once.
            self.control.script_next({"status": 500}, method="POST", path=s.REGISTER_PATH)
            s.type_text(desktop, window, s.CODE)
            s.press_key(desktop, window, "Return")
            page.wait_text("El servidor respondió 500.", timeout=REQUEST_BOUND_S)
            s.press_key(desktop, window, "ctrl+a")
            s.press_key(desktop, window, "BackSpace")
            for name, status, fill in OVERSIZED:
                with self.subTest(operation="register", answer=name):
                    self.control.script_next({"status": status, "fill": fill}, method="POST",
                                             path=s.REGISTER_PATH)
                    failure = f"[api] POST {s.REGISTER_PATH} falló"
                    failures = program.output().count(failure)
                    idle = memory_kib(program.pid, "VmRSS")
                    reset_peak(program.pid)
                    started = time.time()
                    s.type_text(desktop, window, s.CODE)
                    s.press_key(desktop, window, "Return")
                    harness.wait_until(lambda: program.output().count(failure) > failures,
                                       REQUEST_BOUND_S + 5, what="the registration's failure")
                    self.assertLess(time.time() - started, REQUEST_BOUND_S)
                    page.wait_text(OFFLINE_TEXT)
                    self.assert_peak_within(program.pid, idle, f"register, {name}")
                    self.assertEqual(page.view(), "register")
                    self.assertIsNone(desktop.secret_lookup())
                    s.press_key(desktop, window, "ctrl+a")
                    s.press_key(desktop, window, "BackSpace")
            desktop.close_window(window)
            desktop.wait_window_hidden()

        with s.session("oversized-panic", accessibility=False) as desktop:
            _, program = self.start_registered_hidden(desktop)
            for name, status, fill in OVERSIZED:
                with self.subTest(operation="panic", answer=name):
                    self.control.script_next({"status": status, "fill": fill}, times=4,
                                             method="POST", path=s.PANIC_PATH)
                    before = len([n for n in desktop.notifications()
                                  if n["title"] == FAILED_TITLE])
                    idle = memory_kib(program.pid, "VmRSS")
                    reset_peak(program.pid)
                    pressed = time.time()
                    s.press_shortcut(desktop)
                    # Four attempts, each cut at the cap, with three pauses of 5 s between.
                    failed = s.wait_notification(desktop, FAILED_TITLE, timeout=40,
                                                 count=before + 1)
                    self.assertLess(failed[-1]["time"] - pressed, 4 * 2 + 15)
                    self.assertEqual(failed[-1]["body"],
                                     f"{OFFLINE_TEXT} No se pudo enviar el pánico.")
                    self.assert_peak_within(program.pid, idle, f"panic, {name}")
            self.assertEqual(self.control.panics(), [])

        # The registration check runs at start: a start against a normal answer is the level.
        levels = {}
        for name, status, fill in [("normal answer", None, None)] + OVERSIZED:
            with self.subTest(operation="registration check", answer=name), \
                    s.session("oversized-check", accessibility=False) as desktop:
                if fill:
                    self.control.script_next({"status": status, "fill": fill}, method="GET",
                                             path=s.ESTADO_PATH)
                s.make_registered(desktop, self.svc)
                started = time.time()
                program = desktop.start("--hidden")
                s.wait_core_ready(program)
                failure = f"[api] GET {s.ESTADO_PATH} falló"
                if fill:
                    harness.wait_until(lambda: failure in program.output(), REQUEST_BOUND_S + 5,
                                       what="the check's failure")
                    self.assertLess(time.time() - started, REQUEST_BOUND_S + 5)
                    self.assertIn("answer refused", program.output())
                else:
                    s.wait_startup_check(self.svc)
                time.sleep(1)  # the answer handled
                levels[name] = memory_kib(program.pid, "VmHWM")
                if fill:
                    self.assertTrue(program.alive())
                    self.assertIsNotNone(desktop.secret_lookup(), "a failed check keeps the token")
                    self.assert_peak_within(program.pid, levels["normal answer"],
                                            f"registration check, {name}")
                self.control.reset()

    def test_requests_go_through_the_proxy_and_the_self_test_names_it(self):
        proxy = ConnectProxy()
        try:
            with s.session("proxy", env={"https_proxy": proxy.url, "no_proxy": ""}) as desktop:
                program = desktop.start()
                window = desktop.wait_window_visible(20)
                page = s.Page(desktop)
                page.wait_view("register")
                s.type_text(desktop, window, s.CODE)
                s.press_key(desktop, window, "Return")
                page.wait_view("main")
                s.press_shortcut(desktop)
                s.wait_notification(desktop, "Pánico enviado")
                desktop.click_tray("Cancelar pánico")
                s.wait_notification(desktop, "Pánico cancelado")

                desktop.click_tray("Ajustes")
                page.wait_view("settings")
                page.press("Verificar el equipo")
                checks = harness.wait_until(lambda: len(page.checks()) == 7 and page.checks(), 30,
                                            what="the seven verification lines")
                server = next(c for c in checks if c["texts"][0] == "Conexión con el servidor")
                self.assertEqual(server["texts"][1], "Conectado y registro válido. Conexión a "
                                 f"través del proxy {proxy.url}.", proxy.tunnels)

                log = self.control.requests_log()
                asked = [(r["method"], r["path"].replace(API, "")) for r in log]
                for wanted in [("POST", s.REGISTER_PATH), ("POST", s.PANIC_PATH),
                               ("GET", s.ESTADO_PATH)]:
                    self.assertIn(wanted, asked)
                self.assertTrue(any(p.endswith("/cancelar") for _, p in asked), asked)
                carried = [r for r in log if not proxy.carried(r)]
                self.assertEqual(carried, [], f"requests outside the proxy's tunnels: {asked}; "
                                              f"tunnels: {proxy.tunnels}")
                self.assertTrue(all(t["target"] == f"localhost:{self.svc.port}"
                                    or t["target"].endswith(f":{self.svc.port}")
                                    for t in proxy.tunnels), proxy.tunnels)
                self.assertTrue(program.alive())
        finally:
            proxy.stop()

    def test_a_proxy_asking_for_credentials_is_named_in_the_self_test(self):
        proxy = ConnectProxy(answer_407=True)
        try:
            with s.session("proxy-407", env={"https_proxy": proxy.url, "no_proxy": ""}) as desktop:
                s.make_registered(desktop, self.svc)
                program = desktop.start("--hidden")
                s.wait_core_ready(program)
                harness.wait_until(lambda: proxy.tunnels, 20, what="the start-up check at the "
                                   "proxy")
                desktop.click_tray("Ajustes")
                desktop.wait_window_visible()
                page = s.Page(desktop)
                page.wait_view("settings")
                page.press("Verificar el equipo")
                checks = harness.wait_until(lambda: len(page.checks()) == 7 and page.checks(), 30,
                                            what="the seven verification lines")
                server = next(c for c in checks if c["texts"][0] == "Conexión con el servidor")
                self.assertEqual((server["status"], server["texts"][1]),
                                 ("Falla", f"{PROXY_AUTH_TEXT} Conexión a través del proxy "
                                           f"{proxy.url}."))
                self.assertEqual(self.control.requests_log(), [], "nothing got past the proxy")
        finally:
            proxy.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)
