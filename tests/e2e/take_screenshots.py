"""Screenshots of the four screens in the real program's window, light and dark.

    ORVALIA_BUILD_DIR=build/dev /usr/bin/python3 tests/e2e/take_screenshots.py [OUT_DIR]

OUT_DIR defaults to docs/screenshots. Each picture is the window alone (460 x 640). The dark
ones run the session with GTK_THEME=Adwaita:dark, which the web view passes on to the page as
its preferred colour scheme.

The start text is only on screen while the device token is being read, and the window is not
shown before that read ends; the session therefore holds the keyring still (SIGSTOP) and opens
the window from the tray, which the host does by itself, then lets the keyring go again.
"""

import os
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import harness  # noqa: E402
import scenario_support as s  # noqa: E402

THEMES = {"light": {}, "dark": {"GTK_THEME": "Adwaita:dark"}}


def keyring_process(desktop):
    return next(p for p, _ in desktop._processes if p.args[0] == "gnome-keyring-daemon")


def shot(desktop, window, out_dir, name):
    time.sleep(0.4)  # let the last state change paint
    path = s.window_screenshot(desktop, window, os.path.join(out_dir, f"{name}.png"))
    size = subprocess.run(["identify", "-format", "%wx%h", path], capture_output=True,
                          text=True, check=True).stdout
    print(f"{path} ({size})")
    return path


def start_screen(svc, out_dir, theme, env):
    with s.session(f"shot-start-{theme}", env=env) as desktop:
        keyring = keyring_process(desktop)
        os.kill(keyring.pid, signal.SIGSTOP)
        try:
            desktop.start()
            desktop.wait_tray()
            desktop.click_tray("Ajustes")
            window = desktop.wait_window_visible()
            s.Page(desktop).wait_view("start", timeout=3)
            shot(desktop, window, out_dir, f"start-{theme}")
        finally:
            os.kill(keyring.pid, signal.SIGCONT)


def register_screen(svc, out_dir, theme, env):
    with s.session(f"shot-register-{theme}", env=env) as desktop:
        desktop.start()
        window = desktop.wait_window_visible(20)
        s.Page(desktop).wait_view("register")
        shot(desktop, window, out_dir, f"register-{theme}")


def main_and_settings_screens(svc, out_dir, theme, env):
    with s.session(f"shot-main-{theme}", env=env) as desktop:
        s.make_registered(desktop, svc)
        desktop.start()
        window = desktop.wait_window_visible(20)
        page = s.Page(desktop)
        page.wait_view("main")
        s.press_shortcut(desktop)
        s.wait_notification(desktop, "Pánico enviado")
        page.wait_text("Tu aviso fue enviado (sin ubicación).")
        shot(desktop, window, out_dir, f"main-{theme}")

        svc.control.reset()  # no active panic left for the verification to report
        desktop.click_tray("Ajustes")
        page.wait_view("settings")
        page.press("Verificar el equipo")
        harness.wait_until(lambda: len(page.checks()) == 7, 30, what="the verification")
        shot(desktop, window, out_dir, f"settings-{theme}")
        desktop.xdotool("mousemove", "--window", str(window), "230", "320",
                        "click", "--repeat", "15", "--delay", "30", "5")
        shot(desktop, window, out_dir, f"settings-verification-{theme}")


def main():
    out_dir = os.path.abspath(sys.argv[1] if len(sys.argv) > 1
                              else os.path.join(harness.SOURCE_DIR, "docs", "screenshots"))
    os.makedirs(out_dir, exist_ok=True)
    log = os.path.join(harness.ARTIFACTS_DIR, "screenshots-service.log")
    os.makedirs(harness.ARTIFACTS_DIR, exist_ok=True)
    with s.start_build_service(log) as svc:
        for theme, env in THEMES.items():
            for take in (start_screen, register_screen, main_and_settings_screens):
                svc.control.reset()
                take(svc, out_dir, theme, env)


if __name__ == "__main__":
    main()
