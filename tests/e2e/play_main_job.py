"""The program doing its job, for scripts/run.

    play_main_job.py desktop    the program on this desktop, with the local service, until it ends
    play_main_job.py headless   under Xvfb: register, panic, cancel from the tray; prints what
                                happened and exits 1 when a step did not happen

Run with /usr/bin/python3 (the system's gi and dbus modules). ORVALIA_BUILD_DIR selects the
build (default build/dev); the service listens where that build points, with its state in the
folder of the CA the build trusts, and keeps its signing key (--persist-secret) so that a
registration made on the desktop survives the next run.
"""

import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import harness  # noqa: E402
import scenario_support as s  # noqa: E402

RUN_ARTIFACTS = os.path.join(harness.SOURCE_DIR, "build", "run-artifacts")
FIXTURE = os.path.join(harness.SOURCE_DIR, "tools", "monitoring-service", "fixture.json")


class StepFailed(Exception):
    pass


def demo_account():
    with open(FIXTURE, encoding="utf-8") as f:
        accounts = json.load(f)["accounts"]
    return next(a for a in accounts if a.get("active", True))


def start_service():
    os.makedirs(RUN_ARTIFACTS, exist_ok=True)
    log = os.path.join(RUN_ARTIFACTS, "service.log")
    try:
        return s.start_build_service(log, extra_args=["--persist-secret"])
    except Exception as error:
        port, _ = s.build_service_target()
        tail = open(log, encoding="utf-8", errors="replace").read()[-500:] \
            if os.path.exists(log) else ""
        raise SystemExit(f"the monitoring service did not start on port {port}: {error}\n{tail}")


def run_desktop():
    with start_service() as svc:
        print(f"monitoring service on {svc.origin} (log: {svc.stderr_path})")
        print(f"starting {harness.PROGRAM}; choose \"Salir\" in its tray menu to end")
        status = subprocess.call([harness.PROGRAM])
        print(f"red-orvalia ended with status {status}")
        return status if status >= 0 else 128 - status


def step(number, text):
    print(f"\n[{number}] {text}")


def run_headless():
    account = demo_account()
    os.makedirs(RUN_ARTIFACTS, exist_ok=True)
    for name in os.listdir(RUN_ARTIFACTS):
        if name.endswith((".png", ".out")):
            os.remove(os.path.join(RUN_ARTIFACTS, name))
    failures = []
    with start_service() as svc:
        print(f"monitoring service on {svc.origin}")
        with s.session("run") as desktop:
            program = desktop.start()
            try:
                play(desktop, svc, program, account)
            except (StepFailed, harness.HarnessError) as error:
                failures.append(str(error))
                with open(os.path.join(RUN_ARTIFACTS, "red-orvalia.out"), "w") as f:
                    f.write(program.output())
                s.window_screenshot(desktop, "root", os.path.join(RUN_ARTIFACTS, "failure.png"))
    if failures:
        print(f"\nFAILED: {failures[0]}", file=sys.stderr)
        print(f"evidence in {RUN_ARTIFACTS}", file=sys.stderr)
        return 1
    print(f"\nEvery step happened. Screenshots in {RUN_ARTIFACTS}")
    return 0


def play(desktop, svc, program, account):
    shots = []

    def shot(window, name):
        shots.append(s.window_screenshot(desktop, window, os.path.join(RUN_ARTIFACTS,
                                                                        f"{name}.png")))
        print(f"    screenshot {shots[-1]}")

    step(1, "The program starts on a fresh desktop and shows the register view")
    window = desktop.wait_window_visible(30)
    page = s.Page(desktop)
    page.wait_view("register", timeout=20)
    desktop.wait_tray()
    print("    window shown, register view, tray icon registered")
    shot(window, "1-register")

    step(2, f"Typing the demo code {account['code']} and Enter")
    s.type_text(desktop, window, account["code"])
    s.press_key(desktop, window, "Return")
    expected = f"Equipo registrado: {account['nombreCompleto']}"
    page.wait_text(expected, timeout=20)
    token = harness.wait_until(desktop.secret_lookup, 10, what="the token in the keyring")
    print(f"    the page shows \"{expected}\"; the device token is in the keyring")
    shot(window, "2-registered")

    step(3, "Hiding the window and pressing Control+Alt+P")
    desktop.close_window(window)
    desktop.wait_window_hidden()
    svc.control.clear_log()
    before = len(desktop.notifications())
    s.press_shortcut(desktop)
    s.wait_notification(desktop, "Pánico enviado", timeout=30)
    received = svc.control.wait_requests(1, method="POST", path=s.PANIC_PATH, timeout_s=5)
    if not received:
        raise StepFailed("no panic reached the service")
    print("    the service received:")
    for entry in received:
        print("    " + s.describe_request(entry, token).replace("\n", "\n    "))
    print("    notifications shown:")
    for note in desktop.notifications()[before:]:
        print(f"      \"{note['title']}\": \"{note['body']}\"")

    step(4, "Choosing \"Cancelar pánico\" in the tray menu")
    svc.control.clear_log()
    before = len(desktop.notifications())
    desktop.click_tray("Cancelar pánico")
    s.wait_notification(desktop, "Pánico cancelado")
    print("    the service received:")
    for entry in svc.control.wait_requests(2, timeout_s=5):
        print("    " + s.describe_request(entry, token).replace("\n", "\n    "))
    print("    notifications shown:")
    for note in desktop.notifications()[before:]:
        print(f"      \"{note['title']}\": \"{note['body']}\"")
    if any(p["active"] for p in svc.control.panics()):
        raise StepFailed("the service still holds an active panic")
    print("    no active panic left at the service")

    step(5, "Opening the window from the tray (\"Ajustes\") for a last look")
    desktop.click_tray("Ajustes")
    window = desktop.wait_window_visible()
    page.wait_view("settings")
    shot(window, "3-settings")
    leaks = s.token_findings(desktop, svc, [token], page.texts())
    if leaks:
        raise StepFailed(f"the token showed up outside the Authorization header: {leaks}")
    print("    the token is only in the keyring and in Authorization headers")

    step(6, "Choosing \"Salir\" in the tray menu")
    desktop.click_tray("Salir")
    status = program.wait(10)
    if status != 0:
        raise StepFailed(f"red-orvalia ended with status {status}")
    print("    red-orvalia ended with status 0")


if __name__ == "__main__":
    if len(sys.argv) != 2 or sys.argv[1] not in ("desktop", "headless"):
        print("usage: play_main_job.py desktop|headless", file=sys.stderr)
        sys.exit(2)
    sys.exit(run_desktop() if sys.argv[1] == "desktop" else run_headless())
