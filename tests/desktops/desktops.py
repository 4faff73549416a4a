"""Real desktop components from Debian, started headless for the scenarios of this suite: a
session like the e2e one (Xvfb, a private session bus, gnome-keyring) without its stand-in tray
watcher and notification recorder, to which a scenario adds the real component it needs. A
component that is missing or does not come up fails the scenario."""

import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

import harness  # noqa: E402
import scenario_support as s  # noqa: E402

FAKE_KEYS = os.path.join(harness.BUILD_DIR, "tests", "desktops", "orvalia-fake-keys")
WAYLAND_SOCKET = "wayland-orv"
# evdev key codes, as a keyboard sends them.
KEY_CTRL, KEY_ALT, KEY_SHIFT, KEY_P, KEY_F9 = 29, 56, 42, 25, 67


def need(path):
    if not os.access(path, os.X_OK):
        raise harness.HarnessError(f"{path} is not installed (scripts/setup installs it)")
    return path


class RealDesktop(harness.Desktop):
    """A harness session whose desktop services are the real ones a scenario starts."""

    def _start_services(self):
        self.records = os.path.join(self.root, "records")
        os.makedirs(self.records)

    def spawn(self, args, name, **kwargs):
        need(args[0])
        return self._spawn(args, name, **kwargs)

    def wait_name(self, name, process, timeout=15.0):
        harness.wait_until(
            lambda: self.bus.name_has_owner(name) or process.poll() is not None, timeout,
            what=f"{name} on the session bus")
        if not self.bus.name_has_owner(name):
            raise harness.HarnessError(f"{name}: its program ended with status {process.poll()} "
                                       f"(see {self.root})")


def start_kwin_wayland(desktop):
    """KWin on a virtual output (its kglobalaccel inside), then the desktop portal with KDE's
    backend, all on the session's bus, for a Wayland session."""
    # Debian's binary carries a file capability the container's bounding set may lack (exec
    # fails with EPERM); a copy carries none.
    kwin = os.path.join(desktop.root, "kwin_wayland")
    shutil.copy(need("/usr/bin/kwin_wayland"), kwin)
    desktop.env.update({
        "XDG_SESSION_TYPE": "wayland", "XDG_CURRENT_DESKTOP": "KDE",
        "WAYLAND_DISPLAY": WAYLAND_SOCKET, "KWIN_WAYLAND_NO_PERMISSION_CHECKS": "1",
        "QT_QPA_PLATFORM": "wayland",
    })
    process = desktop.spawn([kwin, "--virtual", "--socket", WAYLAND_SOCKET, "--width", "1024",
                             "--height", "768", "--no-lockscreen"], "kwin")
    socket = os.path.join(desktop.env["XDG_RUNTIME_DIR"], WAYLAND_SOCKET)
    harness.wait_until(lambda: os.path.exists(socket) or process.poll() is not None, 20,
                       what="KWin's Wayland socket")
    desktop.wait_name("org.kde.kglobalaccel", process, 20)
    desktop.wait_name("org.freedesktop.impl.portal.PermissionStore",
                      desktop.spawn(["/usr/libexec/xdg-permission-store"], "permission-store"))
    desktop.wait_name(
        "org.freedesktop.impl.portal.desktop.kde",
        desktop.spawn(["/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde"], "portal-kde"),
        20)
    desktop.wait_name("org.freedesktop.portal.Desktop",
                      desktop.spawn(["/usr/libexec/xdg-desktop-portal"], "portal"), 20)


def press_keys(desktop, *codes):
    """A real key press into KWin (through its fake-input protocol): every key down, then up."""
    result = subprocess.run([need(FAKE_KEYS), *map(str, codes)], env=desktop.env,
                            capture_output=True, text=True, timeout=20)
    if result.returncode != 0:
        raise harness.HarnessError(f"orvalia-fake-keys failed: {result.stderr.strip()}")


def start_dunst(desktop):
    """dunst on the session's X display as the notification server."""
    config = os.path.join(desktop.root, "dunstrc")
    with open(config, "w") as f:
        # Notifications stay until closed, so they are all in the history the scenario reads.
        f.write("[global]\n    timeout = 0\n    max_icon_size = 64\n")
    desktop.wait_name("org.freedesktop.Notifications",
                      desktop.spawn(["/usr/bin/dunst", "-config", config], "dunst"))
