"""The program's GeoClue location service against a stand-in GeoClue on a private system bus.

The probe tool (orvalia-location-probe, built with the program) uses the same GeoClueLocation the
program does. The stand-in answers the way GeoClue 2 does: a fix, the agent's refusal, or silence.

Run with /usr/bin/python3:  ORVALIA_BUILD_DIR=build/dev /usr/bin/python3 -m unittest tests/e2e/test_location.py
The same file is the stand-in: `test_location.py geoclue <mode> <record-file>`.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import harness  # noqa: E402
from support.bus import wait_for_address as wait_for_bus_address  # noqa: E402
from support.processes import end_process  # noqa: E402
from support.services import ServiceWatch  # noqa: E402
import scenario_support as s  # noqa: E402

PROBE = os.path.join(harness.BUILD_DIR, "host", "orvalia-location-probe")
BUS_NAME = "org.freedesktop.GeoClue2"
STREET_LEVEL = 6
FIX = {"lat": -0.1807, "lng": -78.4678, "accuracy": 120.0}


def run_probe(env, *args):
    result = subprocess.run([PROBE, *map(str, args)], env=env, capture_output=True, text=True,
                            timeout=30)
    if result.returncode != 0:
        raise harness.HarnessError(f"probe exit {result.returncode}: {result.stderr}")
    # The service logs to standard output too; the answers are the JSON lines.
    return [json.loads(line) for line in result.stdout.splitlines() if line.startswith("{")]


class SystemBus:
    """A private bus daemon standing in for the system bus; `activatable` installs a service
    file that starts the stand-in on demand instead of running it now."""

    def __init__(self, mode=None, activatable=False):
        self.root = tempfile.mkdtemp(prefix="oloc-")
        self.records = os.path.join(self.root, "records.jsonl")
        self.address = f"unix:path={os.path.join(self.root, 'bus')}"
        services = os.path.join(self.root, "services")
        os.makedirs(services)
        if activatable:
            with open(os.path.join(services, f"{BUS_NAME}.service"), "w") as f:
                f.write(f"[D-BUS Service]\nName={BUS_NAME}\nExec=/usr/bin/python3 "
                        f"{os.path.abspath(__file__)} geoclue {mode} {self.records}\n")
        config = os.path.join(self.root, "bus.conf")
        with open(config, "w") as f:
            f.write("<!DOCTYPE busconfig PUBLIC '-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN'"
                    " 'http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd'>\n"
                    f"<busconfig><type>custom</type><listen>{self.address}</listen>"
                    f"<servicedir>{services}</servicedir>"
                    "<policy context='default'><allow send_destination='*'/>"
                    "<allow receive_sender='*'/><allow own='*'/></policy></busconfig>\n")
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                    "DBUS_SYSTEM_BUS_ADDRESS": self.address,
                    "DBUS_SESSION_BUS_ADDRESS": "disabled:", "HOME": self.root}
        self.processes = []
        self.watch = ServiceWatch(f"system bus {self.root}").open()
        try:
            self._spawn(["dbus-daemon", "--nofork", "--print-address", f"--config-file={config}"],
                        stdout=subprocess.PIPE)
            wait_for_bus_address(self.processes[-1], 10, what="the stand-in system bus")
            if mode and not activatable:
                self._spawn(["/usr/bin/python3", os.path.abspath(__file__), "geoclue", mode,
                             self.records])
                harness.wait_until(lambda: os.path.exists(self.records), 10, what="the stand-in")
        except BaseException:
            self.close()
            raise

    def _spawn(self, args, stdout=subprocess.DEVNULL):
        self.processes.append(subprocess.Popen(args, env=self.env, stdin=subprocess.DEVNULL,
                                               stdout=stdout,
                                               stderr=subprocess.DEVNULL))
        self.watch.add("dbus-daemon (the stand-in system bus)" if args[0] == "dbus-daemon"
                       else "the stand-in GeoClue", self.processes[-1])

    def probe(self, *args):
        return run_probe(self.env, *args)

    def recorded(self):
        if not os.path.exists(self.records):
            return []
        with open(self.records) as f:
            return [json.loads(line) for line in f if line.strip()]

    def close(self):
        ended = self.watch.first_ended()
        self.watch.stop_all()
        self.watch.close()
        for p in reversed(self.processes):
            end_process(p)
        shutil.rmtree(self.root, ignore_errors=True)
        if ended is not None:
            raise harness.ServiceEnded(self.watch.report(ended))


class GeoClueLocationTest(unittest.TestCase):
    def bus(self, mode=None, activatable=False):
        bus = SystemBus(mode, activatable)
        self.addCleanup(bus.close)
        return bus

    def test_no_geoclue_means_no_service_without_waiting(self):
        no_bus = {"PATH": os.environ.get("PATH", ""),
                  "DBUS_SYSTEM_BUS_ADDRESS": "unix:path=/nonexistent/orvalia-bus"}
        [answer] = run_probe(no_bus)
        self.assertIs(answer["service"], False)
        [answer] = self.bus().probe()
        self.assertIs(answer["service"], False)
        self.assertLess(answer["ms"], 2000)

    def test_each_request_is_one_street_level_client_let_go_after_its_fix(self):
        bus = self.bus("fix")
        answers = bus.probe(3000, 0, 2)
        self.assertEqual(len(answers), 2)
        for answer in answers:
            self.assertEqual((answer["lat"], answer["lng"], answer["accuracy"]),
                             (FIX["lat"], FIX["lng"], FIX["accuracy"]))
            self.assertEqual(answer["permission"], "granted")
        props = {r["name"]: r["value"] for r in bus.recorded() if r["event"] == "set"}
        self.assertEqual(props.get("DesktopId"), "app.redorvalia.desktop")
        self.assertEqual(props.get("RequestedAccuracyLevel"), STREET_LEVEL)
        # One-shot: the first client is deleted before the second request makes its own.
        lifecycle = [(r["event"], r.get("path")) for r in bus.recorded()
                     if r["event"] in ("client", "delete")]
        first = "/org/freedesktop/GeoClue2/Client/1"
        self.assertEqual(lifecycle[:3], [("client", first), ("delete", first),
                                         ("client", "/org/freedesktop/GeoClue2/Client/2")])

    def test_a_recent_fix_answers_within_the_maximum_age(self):
        bus = self.bus("fix")
        first, second = bus.probe(3000, 60000, 2)
        self.assertEqual((second["lat"], second["lng"]), (first["lat"], first["lng"]))
        self.assertEqual([r["event"] for r in bus.recorded()].count("start"), 1)

    def test_refusal_silence_and_activation(self):
        [denied] = self.bus("deny").probe(3000)
        self.assertEqual((denied["code"], denied["permission"]), (1, "denied"))

        [silent] = self.bus("silent").probe(700)
        self.assertEqual((silent["code"], silent["permission"]), (3, "unknown"))
        self.assertGreaterEqual(silent["ms"], 650)
        self.assertLess(silent["ms"], 3000)

        bus = self.bus("fix", activatable=True)
        [started] = bus.probe(10000)
        self.assertEqual(started["lat"], FIX["lat"])


LINUX_LOCATION_HELP = ("Revisa en la configuración del escritorio: Privacidad y seguridad → "
                       "Ubicación, que \"Servicios de ubicación\" esté activado y que "
                       "\"RED Orvalia\" tenga permiso.")


class LinuxTextsInTheWindow(s.ServiceScenario):
    """The program names this desktop's modifier keys and location setting, not Windows'."""

    SERVICE_LOG = "linux-texts-service.log"

    def test_settings_and_a_refused_location_use_the_linux_texts(self):
        bus = GeoClueLocationTest.bus(self, "deny")
        with s.session("linux-texts", env={"DBUS_SYSTEM_BUS_ADDRESS": bus.address}) as desktop:
            self.start_registered_hidden(desktop)
            desktop.click_tray("Ajustes")
            window = desktop.wait_window_visible()
            page = s.Page(desktop)
            page.wait_view("settings")
            page.wait_text("Debe incluir al menos Ctrl, Alt, Shift o Super y una tecla: una "
                           "letra, un número (también del teclado numérico) o F1–F24. Esc "
                           "cancela el cambio. Por defecto: Control + Alt + P.")

            page.press("Verificar el equipo")
            checks = harness.wait_until(lambda: len(page.checks()) == 7 and page.checks(), 30,
                                        what="the seven verification lines")
            location = next(c for c in checks if c["texts"][0] == "Ubicación")
            self.assertEqual(location["status"], "Atención")
            self.assertIn(LINUX_LOCATION_HELP, location["texts"][1])
            self.assertNotIn("Windows", " ".join(page.texts()))
            time.sleep(0.4)  # let the last line paint
            s.window_screenshot(desktop, window,
                                os.path.join(harness.ARTIFACTS_DIR, "linux-texts.png"))
            desktop.xdotool("mousemove", "--window", str(window), "230", "320",
                            "click", "--repeat", "15", "--delay", "30", "5")
            time.sleep(0.4)
            s.window_screenshot(desktop, window,
                                os.path.join(harness.ARTIFACTS_DIR, "linux-texts-checks.png"))


# ----- the stand-in GeoClue ---------------------------------------------------------------------

def run_geoclue(mode, records):
    import dbus
    import dbus.service
    from dbus.mainloop.glib import DBusGMainLoop
    from gi.repository import GLib

    DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(os.environ["DBUS_SYSTEM_BUS_ADDRESS"])
    PROPS = dbus.PROPERTIES_IFACE
    IFACE = "org.freedesktop.GeoClue2"

    def record(event, **fields):
        with open(records, "a") as f:
            f.write(json.dumps({"event": event, **fields}) + "\n")

    class Object(dbus.service.Object):
        interface = None

        def __init__(self, path, props):
            super().__init__(bus, path)
            self.props = props

        @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
        def Get(self, interface, name):
            return self.props[name]

        @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
        def GetAll(self, interface):
            return self.props if interface == self.interface else {}

        @dbus.service.method(PROPS, in_signature="ssv")
        def Set(self, interface, name, value):
            record("set", name=name, value=value if not isinstance(value, dbus.String)
                   else str(value))
            self.props[name] = value
            self.PropertiesChanged(interface, {name: value}, [])

        @dbus.service.signal(PROPS, signature="sa{sv}as")
        def PropertiesChanged(self, interface, changed, invalidated):
            pass

    class Location(Object):
        interface = IFACE + ".Location"

    class Client(Object):
        interface = IFACE + ".Client"

        def __init__(self, path):
            super().__init__(path, {
                "Location": dbus.ObjectPath("/"), "DistanceThreshold": dbus.UInt32(0),
                "TimeThreshold": dbus.UInt32(0), "DesktopId": dbus.String(""),
                "RequestedAccuracyLevel": dbus.UInt32(0), "Active": dbus.Boolean(False)})
            self.path = path

        @dbus.service.method(IFACE + ".Client")
        def Start(self):
            record("start")
            if mode == "deny":
                raise dbus.exceptions.DBusException(
                    "Not authorized", name="org.freedesktop.DBus.Error.AccessDenied")
            self.props["Active"] = dbus.Boolean(True)
            if mode == "fix":
                GLib.timeout_add(50, self.fix)

        @dbus.service.method(IFACE + ".Client")
        def Stop(self):
            record("stop")

        def fix(self):
            path = dbus.ObjectPath(self.path + "/Location")
            keep.append(Location(path, {
                "Latitude": dbus.Double(FIX["lat"]), "Longitude": dbus.Double(FIX["lng"]),
                "Accuracy": dbus.Double(FIX["accuracy"]), "Altitude": dbus.Double(-1.7e308),
                "Speed": dbus.Double(-1), "Heading": dbus.Double(-1), "Description": "",
                "Timestamp": dbus.Struct((dbus.UInt64(int(time.time())), dbus.UInt64(0)),
                                         signature="tt")}))
            self.props["Location"] = path
            self.LocationUpdated(dbus.ObjectPath("/"), path)
            return False

        @dbus.service.signal(IFACE + ".Client", signature="oo")
        def LocationUpdated(self, old, new):
            pass

    class Manager(Object):
        interface = IFACE + ".Manager"

        def __init__(self):
            super().__init__("/org/freedesktop/GeoClue2/Manager", {
                "InUse": dbus.Boolean(False), "AvailableAccuracyLevel": dbus.UInt32(8)})
            self.count = 0

        def new_client(self):
            self.count += 1
            path = dbus.ObjectPath(f"/org/freedesktop/GeoClue2/Client/{self.count}")
            keep.append(Client(path))
            record("client", path=str(path))
            return path

        @dbus.service.method(IFACE + ".Manager", out_signature="o")
        def GetClient(self):
            return self.new_client()

        @dbus.service.method(IFACE + ".Manager", out_signature="o")
        def CreateClient(self):
            return self.new_client()

        @dbus.service.method(IFACE + ".Manager", in_signature="o")
        def DeleteClient(self, path):
            record("delete", path=str(path))

        @dbus.service.method(IFACE + ".Manager", in_signature="s")
        def AddAgent(self, desktop_id):
            pass

    keep = [Manager(), dbus.service.BusName(BUS_NAME, bus)]
    loop = GLib.MainLoop()
    bus.call_on_disconnection(lambda _: loop.quit())  # an activated stand-in ends with its bus
    record("ready")
    loop.run()


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "geoclue":
        run_geoclue(sys.argv[2], sys.argv[3])
    else:
        unittest.main(verbosity=2)
