"""Real desktop components from Debian, started headless for the scenarios of this suite: a
session like the e2e one (Xvfb, a private session bus, gnome-keyring) without its stand-in tray
watcher and notification recorder, to which a scenario adds the real component it needs. A
component that is missing or does not come up fails the scenario."""

import json
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

import harness  # noqa: E402
import scenario_support as s  # noqa: E402
from support import xserver  # noqa: E402
from support.bus import wait_for_address as wait_for_bus_address  # noqa: E402

FAKE_KEYS = os.path.join(harness.BUILD_DIR, "tests", "desktops", "orvalia-fake-keys")
WAYLAND_SOCKET = "wayland-orv"
# evdev key codes, as a keyboard sends them.
KEY_CTRL, KEY_ALT, KEY_SHIFT, KEY_P, KEY_F9, KEY_M = 29, 56, 42, 25, 67, 50
# Qt's key code of Control+Alt+M (Qt::CTRL | Qt::ALT | Qt::Key_M), as kglobalaccel stores it.
QT_CTRL_ALT_M = 0x04000000 | 0x08000000 | 0x4D
PORTAL_SESSION_TOKEN = "redorvalia"  # the kglobalaccel component the portal makes for it


def need(path):
    if not os.access(path, os.X_OK):
        raise harness.HarnessError(f"{path} is not installed (scripts/setup installs it)")
    return path


class RealDesktop(harness.Desktop):
    """A harness session whose desktop services are the real ones a scenario starts."""

    def _start_services(self):
        self.records = os.path.join(self.root, "records")
        os.makedirs(self.records)

    def __exit__(self, kind, value, trace):
        if kind is not None:
            s.keep_evidence(self, self.name)
        return super().__exit__(kind, value, trace)

    def spawn(self, args, name, extra_env=None, **kwargs):
        """Starts a component as the harness starts its services; extra_env is for it alone."""
        need(args[0])
        saved = dict(self.env)
        self.env.update(extra_env or {})
        try:
            return self._spawn(args, name, **kwargs)
        finally:
            self.env.clear()
            self.env.update(saved)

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


def set_desktop_trigger(desktop, shortcut_id, qt_key):
    """Gives a shortcut another trigger in kglobalaccel, as the desktop's shortcut settings do."""
    import dbus
    accel = dbus.Interface(desktop.bus.get_object("org.kde.kglobalaccel", "/kglobalaccel"),
                           "org.kde.KGlobalAccel")
    action = dbus.Array([PORTAL_SESSION_TOKEN, shortcut_id, PORTAL_SESSION_TOKEN, ""],
                        signature="s")
    accel.setForeignShortcut(action, dbus.Array([qt_key], signature="i"))
    keys = [int(k) for k in accel.shortcut(action)]
    if keys != [qt_key]:
        raise harness.HarnessError(f"kglobalaccel kept {keys} for {shortcut_id}")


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
    panel = desktop.spawn(["/usr/bin/lxqt-panel"], "lxqt-panel",
                          extra_env={"QT_QPA_PLATFORM": "xcb"})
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


# ----- GeoClue ----------------------------------------------------------------------------------

GEOCLUE_NAME = "org.freedesktop.GeoClue2"
LOCATION_PORT = 8088  # inside GeoClue's own network namespace
FIX = {"lat": -2.1894, "lng": -79.8891, "accuracy": 25000.0}

GEOCLUE_CONF = f"""[agent]
whitelist=geoclue-demo-agent

[network-nmea]
enable=false

[3g]
enable=false

[cdma]
enable=false

[modem-gps]
enable=false

[compass]
enable=false

[wifi]
enable=true
url=http://127.0.0.1:{LOCATION_PORT}/v1/geolocate
submit-data=false
"""

# The web service GeoClue's GeoIP source asks, answering in the Mozilla Location Service form;
# it records each request.
LOCATION_SERVER = """
import http.server, json, sys
fix, records = json.loads(sys.argv[1]), sys.argv[2]
class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length") or 0))
        with open(records, "a") as f:
            f.write(self.path + "\\n")
        body = json.dumps({"location": {"lat": fix["lat"], "lng": fix["lng"]},
                           "accuracy": fix["accuracy"]}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
http.server.HTTPServer(("127.0.0.1", int(sys.argv[3])), Handler).serve_forever()
"""


def start_geoclue(desktop):
    """GeoClue on a private system bus, in a network and mount namespace of its own: its
    configuration bound over /etc/geoclue/geoclue.conf, its GeoIP source pointed at a loopback
    location server there (a default route on lo makes GLib report a network), and the demo agent,
    which allows every client. The program reaches it through DBUS_SYSTEM_BUS_ADDRESS. Returns the
    file where the location server records the requests it answered."""
    root = os.path.join(desktop.root, "system")
    os.makedirs(root)
    address = f"unix:path={os.path.join(root, 'bus')}"
    config = os.path.join(root, "bus.conf")
    with open(config, "w") as f:
        f.write("<!DOCTYPE busconfig PUBLIC '-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN'"
                " 'http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd'>\n"
                f"<busconfig><type>system</type><listen>{address}</listen>"
                "<policy context='default'><allow send_destination='*'/>"
                "<allow receive_sender='*'/><allow own='*'/></policy></busconfig>\n")
    daemon = desktop.spawn(["/usr/bin/dbus-daemon", "--nofork", "--print-address",
                            f"--config-file={config}"], "system-bus", stdout=subprocess.PIPE)
    wait_for_bus_address(daemon, 10, what="the system bus")
    desktop.env["DBUS_SYSTEM_BUS_ADDRESS"] = address
    import dbus
    system = dbus.bus.BusConnection(address)

    geoclue_conf = os.path.join(root, "geoclue.conf")
    with open(geoclue_conf, "w") as f:
        f.write(GEOCLUE_CONF)
    server = os.path.join(root, "location_server.py")
    with open(server, "w") as f:
        f.write(LOCATION_SERVER)
    records = os.path.join(root, "location-requests.txt")
    need("/usr/libexec/geoclue")
    script = (
        "set -e; ip link set lo up; ip route add default dev lo; "
        f"mount --bind {geoclue_conf} /etc/geoclue/geoclue.conf; "
        f"/usr/bin/python3 {server} '{json.dumps(FIX)}' {records} {LOCATION_PORT} & "
        f"until /usr/bin/python3 -c 'import socket; socket.create_connection((\"127.0.0.1\", "
        f"{LOCATION_PORT}))' 2>/dev/null; do sleep 0.05; done; "
        "exec /usr/libexec/geoclue -t 0")
    # Not root: a user namespace of its own makes GeoClue root there.
    as_root = [] if os.geteuid() == 0 else ["--user", "--map-root-user"]
    geoclue = desktop.spawn(["/usr/bin/unshare", *as_root, "--net", "--mount", "--", "/bin/bash",
                             "-c", script], "geoclue")
    harness.wait_until(lambda: system.name_has_owner(GEOCLUE_NAME) or geoclue.poll() is not None,
                       15, what="GeoClue on the system bus")
    if geoclue.poll() is not None:
        raise harness.HarnessError(f"GeoClue ended with status {geoclue.poll()}")
    agent = desktop.spawn([need("/usr/libexec/geoclue-2.0/demos/agent")], "geoclue-agent")
    # The agent is in place once GeoClue lists it: a client before that waits for an agent.
    harness.wait_until(lambda: agent_registered(system) or agent.poll() is not None, 15,
                       what="GeoClue's demo agent")
    if agent.poll() is not None:
        raise harness.HarnessError(f"GeoClue's demo agent ended with status {agent.poll()}")
    return records


def agent_registered(system):
    """Whether an agent has a name on the system bus other than GeoClue itself."""
    names = [str(n) for n in system.list_names() if str(n).startswith(":")]
    return len(names) >= 3  # GeoClue, the agent, and this connection


# ----- KeePassXC --------------------------------------------------------------------------------

KEEPASSXC_PASSWORD = "orvalia-e2e"
EXPOSED_GROUP = "01234567-89ab-cdef-0123-456789abcdef"

# A database whose root group KeePassXC offers as the Secret Service's collection.
KEEPASSXC_XML = f"""<?xml version="1.0" encoding="utf-8" standalone="yes"?>
<KeePassFile><Meta><Generator>orvalia-tests</Generator><DatabaseName>orvalia</DatabaseName>
<CustomData><Item><Key>FDO_SECRETS_EXPOSED_GROUP</Key><Value>{{{EXPOSED_GROUP}}}</Value></Item>
</CustomData></Meta>
<Root><Group><UUID>ASNFZ4mrze8BI0VniavN7w==</UUID><Name>Root</Name></Group></Root></KeePassFile>
"""

# The Secret Service on, asking nothing, and saving on every change and at the end (otherwise
# SIGTERM waits on an unseen "save changes?" question).
KEEPASSXC_INI = """[General]
ConfigVersion=2
AutoSaveAfterEveryChange=true
AutoSaveOnExit=true
RememberLastDatabases=false

[FdoSecrets]
Enabled=true
ShowNotification=false
ConfirmAccessItem=false
ConfirmDeleteItem=false

[GUI]
ShowTrayIcon=false
CheckForUpdates=false

[Security]
LockDatabaseIdle=false
LockDatabaseScreenLock=false
LockDatabaseMinimize=false
"""


def start_keepassxc(desktop):
    """KeePassXC as the session's Secret Service, headless, with a new unlocked database; returns
    the database's path."""
    root = os.path.join(desktop.root, "keepassxc")
    os.makedirs(os.path.join(root, "tmp"))
    xml, database = os.path.join(root, "db.xml"), os.path.join(root, "db.kdbx")
    with open(xml, "w") as f:
        f.write(KEEPASSXC_XML)
    made = subprocess.run([need("/usr/bin/keepassxc-cli"), "import", "-q", "-p", xml, database],
                          input=f"{KEEPASSXC_PASSWORD}\n{KEEPASSXC_PASSWORD}\n", env=desktop.env,
                          capture_output=True, text=True, timeout=60)
    if made.returncode != 0:
        raise harness.HarnessError(f"keepassxc-cli import failed: {made.stderr.strip()}")
    folder = os.path.join(desktop.env["XDG_CONFIG_HOME"], "keepassxc")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "keepassxc.ini"), "w") as f:
        f.write(KEEPASSXC_INI)
    # Its single-instance lock lives in TMPDIR.
    keepassxc = desktop.spawn(
        ["/usr/bin/keepassxc", "--pw-stdin", database], "keepassxc", stdin=subprocess.PIPE,
        extra_env={"QT_QPA_PLATFORM": "offscreen", "TMPDIR": os.path.join(root, "tmp")})
    keepassxc.stdin.write(f"{KEEPASSXC_PASSWORD}\n".encode())
    keepassxc.stdin.close()
    desktop.wait_name("org.freedesktop.secrets", keepassxc, 20)
    harness.wait_until(lambda: default_collection(desktop), 15,
                       what="KeePassXC's default collection")
    # It offers the collection before it has settled (it changes the database once opened and
    # offers the collection anew; libsecret asks a collection missing then to be created, which
    # waits on a dialog): ready once a secret goes into the default alias and comes back out.
    harness.wait_until(lambda: secret_round_trip(desktop), 15,
                       what="KeePassXC to store and give back a secret")
    return database


def secret_round_trip(desktop):
    """Stores, reads back and deletes a secret in the default collection over D-Bus, going
    through KeePassXC's prompts (which ask nothing here) and never asking for a collection to be
    made; False while the service is not ready for it."""
    import dbus
    name, iface = "org.freedesktop.secrets", "org.freedesktop.Secret"

    def obj(path, interface):
        return dbus.Interface(desktop.bus.get_object(name, path), f"{iface}.{interface}")

    def through_prompt(prompt):
        if prompt != "/":
            obj(prompt, "Prompt").Prompt("", timeout=5)

    attributes = dbus.Dictionary({"service": "orvalia-desktops", "username": "probe"},
                                 signature="ss")
    try:
        service = obj("/org/freedesktop/secrets", "Service")
        _, session = service.OpenSession("plain", dbus.String("", variant_level=1), timeout=5)
        properties = dbus.Dictionary({f"{iface}.Item.Label": "probe",
                                      f"{iface}.Item.Attributes": attributes}, signature="sv")
        value = dbus.Struct((session, dbus.ByteArray(b""), dbus.ByteArray(b"probe-value"),
                             "text/plain"), signature="oayays")
        collection = obj("/org/freedesktop/secrets/aliases/default", "Collection")
        through_prompt(collection.CreateItem(properties, value, True, timeout=5)[1])
        found = harness.wait_until(lambda: collection.SearchItems(attributes, timeout=5), 5,
                                   what="the probe secret")
        secrets = service.GetSecrets(found, session, timeout=5)
        for item in found:
            through_prompt(obj(item, "Item").Delete(timeout=5))
        return [bytes(v[2]) for v in secrets.values()] == [b"probe-value"]
    except (dbus.exceptions.DBusException, harness.HarnessError):
        return False


def default_collection(desktop):
    import dbus
    service = dbus.Interface(desktop.bus.get_object("org.freedesktop.secrets",
                                                    "/org/freedesktop/secrets"),
                             "org.freedesktop.Secret.Service")
    return str(service.ReadAlias("default")) != "/"


def keepassxc_export(desktop, database):
    """The database's content as KeePassXC wrote it to disk (XML)."""
    result = subprocess.run(["/usr/bin/keepassxc-cli", "export", "-q", database],
                            input=f"{KEEPASSXC_PASSWORD}\n", env=desktop.env,
                            capture_output=True, text=True, timeout=60)
    if result.returncode != 0:
        raise harness.HarnessError(f"keepassxc-cli export failed: {result.stderr.strip()}")
    return result.stdout
