"""Helpers for tests that drive the local monitoring service: start it, script it, read what it got.

    from control import start_service
    with start_service(state_dir) as svc:
        svc.control.script_next({"status": 500}, times=2, path="/desktop/panico")
        ...
        panics = svc.control.requests_log(path="/desktop/panico")

Standard library only.
"""

import fnmatch
import json
import os
import signal
import ssl
import subprocess
import sys
import threading
import time
import urllib.error
import urllib.request

SERVICE_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "monitoring_service.py")
API_BASE = "/QuimbalRedOrvA/api"
START_TIMEOUT_S = 60
STOP_TIMEOUT_S = 10


class ControlError(RuntimeError):
    pass


class Control:
    """Client of the control port (plain HTTP on 127.0.0.1)."""

    def __init__(self, control_port, host="127.0.0.1"):
        self.base = f"http://{host}:{control_port}"

    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode("utf-8")
        request = urllib.request.Request(self.base + path, data=data, method=method)
        if method == "POST":
            request.data = data or b"{}"
            request.add_header("Content-Type", "application/json")
        try:
            with urllib.request.urlopen(request, timeout=30) as response:
                return json.loads(response.read().decode("utf-8"))
        except urllib.error.HTTPError as error:
            raise ControlError(f"{method} {path}: {error.code} {error.read().decode('utf-8', 'replace')}")

    def script_next(self, *answers, times=None, method=None, path=None):
        """Queues answers for the next matching requests.

        Each answer is a dict with status, body (text or JSON value), contentType (None: no header),
        delayMs, close (drop the connection unanswered), headers. `times`, `method` and `path`
        given here apply to every answer that does not set them itself.
        """
        entries = []
        for answer in answers:
            entry = dict(answer)
            for key, value in (("times", times), ("method", method), ("path", path)):
                if value is not None:
                    entry.setdefault(key, value)
            entries.append(entry)
        return self.call("POST", "/script", {"answers": entries})

    def clear_script(self):
        return self.call("POST", "/script/clear")

    def pending_script(self):
        return self.call("GET", "/script")["answers"]

    def set_inactive(self, code, message=None):
        body = {"code": code, "active": False}
        if message is not None:
            body["message"] = message
        return self.call("POST", "/account", body)

    def set_active(self, code):
        return self.call("POST", "/account", {"code": code, "active": True})

    def accounts(self):
        return self.call("GET", "/accounts")["accounts"]

    def expire_tokens(self, code=None):
        """Every token issued so far (to all accounts, or to `code`'s) gets 401 from now on."""
        return self.call("POST", "/expire", {} if code is None else {"code": code})

    def mint_token(self, code, lifetime_s=None):
        """A token as registration would give it; a negative lifetime gives an expired one."""
        body = {"code": code}
        if lifetime_s is not None:
            body["lifetimeS"] = lifetime_s
        return self.call("POST", "/token", body)

    def set_token_lifetime(self, seconds):
        return self.call("POST", "/config", {"tokenLifetimeS": seconds})

    def requests_log(self, method=None, path=None, since=0):
        """Received requests, oldest first; `path` matches with or without the API base, "*" wildcard."""
        entries = self.call("GET", f"/requests?since={since}")["requests"]
        return [e for e in entries if _matches(e, method, path)]

    def wait_requests(self, count, method=None, path=None, timeout_s=30, answered=True):
        """Waits until at least `count` matching requests are logged (and answered or dropped)."""
        deadline = time.monotonic() + timeout_s
        while True:
            found = [e for e in self.requests_log(method, path) if not answered or "status" in e]
            if len(found) >= count or time.monotonic() > deadline:
                return found
            time.sleep(0.1)

    def clear_log(self):
        return self.call("POST", "/requests/clear")

    def panics(self):
        return self.call("GET", "/panics")["panics"]

    def down(self):
        """Closes the service port: new connections are refused, open ones are cut."""
        return self.call("POST", "/down")

    def up(self):
        return self.call("POST", "/up")

    def reset(self):
        return self.call("POST", "/reset")

    def health(self):
        return self.call("GET", "/health")


def _matches(entry, method, path):
    if method is not None and entry["method"] != method.upper():
        return False
    if path is None:
        return True
    full = entry["path"].split("?", 1)[0]
    candidates = [full]
    if full.startswith(API_BASE + "/"):
        candidates.append(full[len(API_BASE):])
    return any(fnmatch.fnmatchcase(c, path) for c in candidates)


class RunningService:
    """A started service process; stop() ends it with SIGTERM."""

    def __init__(self, process, info, stderr_path):
        self.process = process
        self.port = info["port"]
        self.control_port = info["controlPort"]
        self.ca = info["ca"]
        self.origin = info["origin"]
        self.base_url = self.origin + API_BASE
        self.stderr_path = stderr_path
        self.control = Control(self.control_port)

    def tls_context(self):
        return ssl.create_default_context(cafile=self.ca)

    def stderr_text(self):
        if self.stderr_path is None:
            return ""
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(STOP_TIMEOUT_S)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()
        return self.process.returncode

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def start_service(state_dir, port=0, control_port=0, token_lifetime_s=None, fixture=None,
                  stderr_path=None, extra_args=(), python=None):
    """Starts the service and waits for its start-up line. Its log goes to stderr_path (or ours)."""
    command = [python or sys.executable, SERVICE_SCRIPT, "--state-dir", state_dir,
               "--port", str(port), "--control-port", str(control_port), *extra_args]
    if token_lifetime_s is not None:
        command += ["--token-lifetime-s", str(token_lifetime_s)]
    if fixture is not None:
        command += ["--fixture", fixture]
    stderr = open(stderr_path, "w") if stderr_path else None
    try:
        process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=stderr, text=True)
    finally:
        if stderr:
            stderr.close()
    line = [None]
    reader = threading.Thread(target=lambda: line.__setitem__(0, process.stdout.readline()),
                              daemon=True)
    reader.start()
    reader.join(START_TIMEOUT_S)
    if not line[0]:
        process.kill()
        process.wait()
        process.stdout.close()
        raise ControlError(f"monitoring service did not start (exit status {process.returncode})")
    return RunningService(process, json.loads(line[0]), stderr_path)
