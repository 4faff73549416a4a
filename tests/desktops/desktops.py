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
from support import xserver  # noqa: E402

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


# ----- tray hosts -------------------------------------------------------------------------------

PANEL_HEIGHT_PX = 32
XFCONFD = "/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd"
WATCHER_NAME = "org.kde.StatusNotifierWatcher"

XFCE_PANEL_XML = f"""<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="length" type="uint" value="100"/>
      <property name="size" type="uint" value="{PANEL_HEIGHT_PX}"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
        <value type="int" value="2"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="separator">
      <property name="expand" type="bool" value="true"/>
      <property name="style" type="uint" value="0"/>
    </property>
    <property name="plugin-2" type="string" value="systray"/>
  </property>
</channel>
"""

LXQT_PANEL_CONF = f"""[General]
__userfile__=true
panels=panel1

[panel1]
position=Top
alignment=-1
panelSize={PANEL_HEIGHT_PX}
iconSize=22
lineCount=1
width=100
width-percent=true
plugins=spacer, statusnotifier

[spacer]
type=spacer
expandable=true

[statusnotifier]
type=statusnotifier
"""


def start_xfce_panel(desktop):
    """xfce4-panel along the top of the screen: an expanding separator, then its systray, which
    is the session's StatusNotifierWatcher."""
    folder = os.path.join(desktop.env["XDG_CONFIG_HOME"], "xfce4", "xfconf",
                          "xfce-perchannel-xml")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "xfce4-panel.xml"), "w") as f:
        f.write(XFCE_PANEL_XML)
    if not desktop.bus.name_has_owner("org.xfce.Xfconf"):
        desktop.wait_name("org.xfce.Xfconf", desktop.spawn([XFCONFD], "xfconfd"))
    panel = desktop.spawn(["/usr/bin/xfce4-panel", "--disable-wm-check"], "xfce4-panel")
    desktop.wait_name(WATCHER_NAME, panel)
    return panel


def start_lxqt_panel(desktop):
    """lxqt-panel along the top of the screen, its statusnotifier plugin the watcher."""
    folder = os.path.join(desktop.env["XDG_CONFIG_HOME"], "lxqt")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "panel.conf"), "w") as f:
        f.write(LXQT_PANEL_CONF)
    desktop.env["QT_QPA_PLATFORM"] = "xcb"
    panel = desktop.spawn(["/usr/bin/lxqt-panel"], "lxqt-panel")
    desktop.wait_name(WATCHER_NAME, panel)
    return panel


def red_pixels(desktop, name):
    """Where the panel strip shows the program's red icon: (count, centre x, centre y)."""
    path = os.path.join(desktop.root, f"{name}.png")
    subprocess.run(["import", "-window", "root", "-crop", f"1280x{PANEL_HEIGHT_PX}+0+0", path],
                   env=desktop.env, check=True, timeout=20, capture_output=True)
    text = subprocess.run(["convert", path, "-depth", "8", "txt:-"], check=True, timeout=20,
                          capture_output=True, text=True).stdout
    xs, ys = [], []
    for line in text.splitlines()[1:]:
        where, _, rest = line.partition(":")
        rgb = rest.split("(")[1].split(")")[0].split(",")[:3]
        r, g, b = (float(v) for v in rgb)
        if r > 150 and g < 90 and b < 100:
            x, y = (int(v) for v in where.split(","))
            xs.append(x)
            ys.append(y)
    if not xs:
        return 0, None, None
    return len(xs), (min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2


def wait_icon_drawn(desktop, timeout=20.0):
    """The program's icon drawn in the panel (a pixel check): its centre (x, y)."""
    found = harness.wait_until(
        lambda: (lambda c: c if c[0] >= 30 else None)(red_pixels(desktop, "panel")), timeout,
        what="the program's icon drawn in the panel")
    return found[1], found[2]


def visible_windows(desktop):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", ""], env=desktop.env,
                         capture_output=True, text=True, timeout=20).stdout
    return set(out.split())


def click(desktop, x, y, button=1):
    # Not --sync: it waits for a motion that never comes when the pointer is there already.
    xserver.xdotool(desktop.env, "mousemove", str(x), str(y), "click", str(button))


def open_menu(desktop, x, y, button=1):
    """Clicks the icon and waits for a menu window to come up; returns its window id."""
    before = visible_windows(desktop)
    click(desktop, x, y, button)
    new = harness.wait_until(lambda: visible_windows(desktop) - before, 10,
                             what=f"a menu after button {button} on the icon")
    return sorted(new)


def choose(desktop, downs):
    """Moves down the open menu `downs` items with the keyboard and picks that one."""
    for _ in range(downs):
        xserver.xdotool(desktop.env, "key", "Down")
    xserver.xdotool(desktop.env, "key", "Return")
