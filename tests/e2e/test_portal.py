"""The panic shortcut of a Wayland session, through a stand-in desktop portal (GlobalShortcuts) on
the session's private bus. The program still shows its window on Xvfb; XDG_SESSION_TYPE=wayland
makes it ask the portal instead of grabbing the keys on the X server.

The stand-in answers the way the portal does: every answer is a Response signal on the request
object whose path follows from the caller's name and its handle_token, sent before the method's
reply (a program that subscribes after calling never sees it). Modes: accept (binds what
BindShortcuts asks), kde (registers the shortcuts named at CreateSession and lists them in its
answer, describing triggers the way KDE does), moved (as kde, with the trigger the user gave it
in the desktop's settings: Control+Alt+M), refuse (the user cancels the dialog), unselected (the
user leaves the shortcut out), error (the portal fails the request), no-interface (a portal
without GlobalShortcuts). A session path still open cannot be created again, as at the portal.
It records every call; its control object emits Activated/Deactivated on demand.

Run with /usr/bin/python3:  ORVALIA_BUILD_DIR=build/dev /usr/bin/python3 -m unittest tests/e2e/test_portal.py
The same file is the stand-in: `test_portal.py portal <mode> <record-file>`.
"""

import json
import os
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import harness  # noqa: E402
import scenario_support as s  # noqa: E402
from support import xserver  # noqa: E402

PORTAL_NAME = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
SHORTCUTS_IFACE = "org.freedesktop.portal.GlobalShortcuts"
CONTROL_PATH = "/control"
CONTROL_IFACE = "org.orvalia.e2e.PortalControl"
WAYLAND = {"XDG_SESSION_TYPE": "wayland"}

NO_PORTAL_TEXT = "El escritorio no ofrece atajos globales; el atajo de pánico no está disponible."
FAILED_TEXT = ("El escritorio no pudo registrar el atajo; el atajo de pánico no está "
               "disponible.")
REFUSED_TEXT = ("El atajo se rechazó en el diálogo del escritorio; el atajo de pánico no está "
                "disponible.")
MOVED_TEXT = ("El escritorio asignó Control + Alt + M al atajo de pánico en lugar de Control + "
              "Alt + P; cámbialo en la configuración de atajos del escritorio.")
SESSION_TOKEN = "redorvalia"
DEFAULT_ID = "panic_control_alt_p"


class StandInPortal:
    """The stand-in on the desktop's session bus, started before the program."""

    def __init__(self, desktop, mode):
        self.desktop = desktop
        self.records = os.path.join(desktop.records, "portal.jsonl")
        desktop._spawn(["/usr/bin/python3", os.path.abspath(__file__), "portal", mode,
                        self.records], "portal")
        harness.wait_until(lambda: desktop.bus.name_has_owner(PORTAL_NAME), 10,
                           what="the stand-in portal")

    def calls(self, method=None):
        if not os.path.exists(self.records):
            return []
        with open(self.records) as f:
            entries = [json.loads(line) for line in f if line.strip()]
        return [e for e in entries if method is None or e["method"] == method]

    def wait_calls(self, method, count=1, timeout=15.0):
        return harness.wait_until(lambda: len(self.calls(method)) >= count and self.calls(method),
                                  timeout, what=f"{count} {method} call(s) at the portal")

    def activate(self, shortcut_id=DEFAULT_ID):
        """Emits Activated then Deactivated for the shortcut in the newest open session."""
        import dbus
        control = dbus.Interface(self.desktop.bus.get_object(PORTAL_NAME, CONTROL_PATH),
                                 CONTROL_IFACE)
        return str(control.Activate(shortcut_id))


class PortalShortcutTest(s.ServiceScenario):
    SERVICE_LOG = "service-portal.log"

    def panics(self):
        return self.control.requests_log(method="POST", path=s.PANIC_PATH)

    def test_binds_the_default_trigger_and_one_activation_sends_one_panic(self):
        with s.session("portal-bind", accessibility=False, env=WAYLAND) as desktop:
            portal = StandInPortal(desktop, "accept")
            token = s.make_registered(desktop, self.svc)
            program = desktop.start("--hidden")
            s.wait_core_ready(program)
            self.assertIn("[shortcut] registrado: Control+Alt+P", program.output())

            created = portal.calls("CreateSession")
            self.assertEqual(len(created), 1)
            options = created[0]["options"]
            self.assertEqual(sorted(options),
                             ["handle_token", "session_handle_token", "shortcuts"])
            self.assertEqual(options["session_handle_token"], SESSION_TOKEN)
            bound = portal.calls("BindShortcuts")
            self.assertEqual(len(bound), 1)
            self.assertEqual(bound[0]["session"], created[0]["session"])
            self.assertEqual(bound[0]["parent_window"], "")
            # The same shortcut both times: some portals read the one list, some the other.
            self.assertEqual(options["shortcuts"], bound[0]["shortcuts"])
            self.assertEqual([sid for sid, _ in bound[0]["shortcuts"]], [DEFAULT_ID])
            props = bound[0]["shortcuts"][0][1]
            self.assertEqual(props["preferred_trigger"], "CTRL+ALT+p")
            self.assertTrue(props["description"])
            s.wait_startup_check(self.svc)

            # No X11 grab on a Wayland session: keys typed on the X server do nothing.
            s.press_shortcut(desktop)
            portal.activate("something-else")  # not our shortcut id
            # Nothing to wait for: a press would log at once (as the activation below does).
            harness.stays(lambda: "[panic] atajo pulsado" not in program.output()
                          and not self.panics(), 1.5, what="no press from keys or a foreign id")

            self.assertEqual(portal.activate(), created[0]["session"])
            panics = self.control.wait_requests(1, method="POST", path=s.PANIC_PATH, timeout_s=20)
            self.assertEqual(len(panics), 1)
            self.assertEqual(panics[0]["headers"].get("authorization"), f"Bearer {token}")
            s.wait_notification(desktop, "Pánico enviado", 10)
            # Activated then Deactivated is one press: no second one follows.
            harness.stays(lambda: program.output().count("[panic] atajo pulsado") == 1
                          and len(self.panics()) == 1, 1.5, what="one press, one request")
            self.assertNotIn(token, program.output())

    def test_a_session_created_with_the_shortcut_is_not_bound_again(self):
        # A portal that registers the shortcuts named at CreateSession (KDE's) opens its shortcut
        # settings on every BindShortcuts: a start that finds the shortcut held asks nothing more.
        with s.session("portal-kde", accessibility=False, env=WAYLAND) as desktop:
            portal = StandInPortal(desktop, "kde")
            s.make_registered(desktop, self.svc)
            program = desktop.start("--hidden")
            s.wait_core_ready(program)
            self.assertIn("[shortcut] registrado: Control+Alt+P", program.output())
            self.assertEqual([c["method"] for c in portal.calls() if c["method"] != "Get"],
                             ["CreateSession"])
            s.wait_startup_check(self.svc)
            portal.activate()
            self.control.wait_requests(1, method="POST", path=s.PANIC_PATH, timeout_s=20)
            s.wait_notification(desktop, "Pánico enviado", 10)

    def test_a_trigger_the_desktop_moved_is_reported_and_still_sends(self):
        # The user gave the shortcut another combination in the desktop's settings: the program
        # says which, the way it reports a refused shortcut, and that combination sends.
        with s.session("portal-moved", env=WAYLAND) as desktop:
            portal = StandInPortal(desktop, "moved")
            s.make_registered(desktop, self.svc)
            program = desktop.start("--hidden")
            s.assert_shortcut_refused(self, desktop, program, MOVED_TEXT)
            self.assertEqual([c["method"] for c in portal.calls() if c["method"] != "Get"],
                             ["CreateSession"], "nothing closed, nothing bound again")
            s.wait_startup_check(self.svc)
            portal.activate()
            panics = self.control.wait_requests(1, method="POST", path=s.PANIC_PATH,
                                                timeout_s=20)
            self.assertEqual(len(panics), 1)
            desktop.screenshot("portal-moved")

    def test_a_refused_or_missing_portal_shows_its_reason_in_the_settings(self):
        bind = ["CreateSession", "BindShortcuts", "Close"]
        cases = [("refuse", REFUSED_TEXT, bind),
                 ("unselected", REFUSED_TEXT, bind),
                 ("error", FAILED_TEXT, bind),
                 ("no-interface", NO_PORTAL_TEXT, []),
                 (None, NO_PORTAL_TEXT, None)]  # nothing owns the portal's name
        for mode, reason, methods in cases:
            with self.subTest(mode=mode or "absent"), \
                    s.session(f"portal-{mode or 'absent'}", env=WAYLAND) as desktop:
                self.control.reset()
                portal = StandInPortal(desktop, mode) if mode else None
                s.make_registered(desktop, self.svc)
                program = desktop.start("--hidden")
                s.assert_shortcut_refused(self, desktop, program, reason)
                if portal:
                    self.assertEqual([c["method"] for c in portal.calls()
                                      if c["method"] != "Get"], methods)
                    if methods:
                        session = portal.calls("CreateSession")[0]["session"]
                        self.assertEqual([c["path"] for c in portal.calls("Close")], [session],
                                         "the refused session is given back")
                desktop.screenshot(f"portal-{mode or 'absent'}")

    def test_the_window_comes_up_on_a_display_that_answers_late(self):
        # An X server refuses connections for a moment while it resets (when its last client
        # leaves): here the display accepts clients only after the window process has started.
        with s.session("portal-late-x", accessibility=False, env=WAYLAND) as desktop:
            number = xserver.free_display_number()
            desktop.env["DISPLAY"] = f":{number}"
            s.make_registered(desktop, self.svc)
            program = desktop.start("--hidden", env={"ORVALIA_LOG_LEVEL": "debug"})
            # Logged just before it first opens the display, which fails at once.
            harness.wait_until(lambda: "window: window process running" in program.output(), 15,
                               what="the window process to start")
            log = open(os.path.join(desktop.root, "xvfb-late.log"), "wb")
            desktop._processes.append((xserver.start_xvfb(log, number=number)[0], log))
            desktop.wait_window_visible(15)
            self.assertIn("the display answered at attempt", program.output())

    def test_changing_the_shortcut_binds_it_in_a_new_session(self):
        with s.session("portal-rebind", env=WAYLAND) as desktop:
            portal = StandInPortal(desktop, "accept")
            s.make_registered(desktop, self.svc)
            program = desktop.start()
            s.wait_core_ready(program)
            window = desktop.wait_window_visible(15)
            page = s.Page(desktop)
            page.wait_view("main")
            desktop.xdotool("windowfocus", "--sync", str(window))
            page.press("Ajustes")
            page.wait_view("settings")
            page.press("Control + Alt + P")
            page.wait_text("Pulsa la nueva combinación… (Esc cancela)")
            s.press_key(desktop, window, "ctrl+shift+F9")
            page.wait_text("Control + Shift + F9")

            bound = portal.wait_calls("BindShortcuts", 2)
            self.assertEqual([b["shortcuts"][0][1]["preferred_trigger"] for b in bound],
                             ["CTRL+ALT+p", "CTRL+SHIFT+F9"])
            # A new combination is a new shortcut id, so a desktop that keeps the trigger it
            # first gave an id does not keep the old one.
            self.assertEqual([b["shortcuts"][0][0] for b in bound],
                             [DEFAULT_ID, "panic_control_shift_f9"])
            first, second = (c["session"] for c in portal.calls("CreateSession"))
            self.assertEqual(first, second, "one session token for every run and choice")
            methods = [c["method"] for c in portal.calls() if c["method"] != "Get"]
            self.assertEqual(methods, ["CreateSession", "BindShortcuts", "Close",
                                       "CreateSession", "BindShortcuts"],
                             "the old combination's session is closed before the new one")
            self.assertEqual(s.read_settings(desktop)["shortcut"], "Control+Shift+F9")

            self.assertEqual(portal.activate("panic_control_shift_f9"), second)
            panics = self.control.wait_requests(1, method="POST", path=s.PANIC_PATH, timeout_s=20)
            self.assertEqual(len(panics), 1)


# ----- the stand-in portal ----------------------------------------------------------------------

def run_portal(mode, records):
    import dbus
    import dbus.lowlevel
    import dbus.service
    from dbus.mainloop.glib import DBusGMainLoop
    from gi.repository import GLib

    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    sessions = []  # dicts: path, bound ids, closed

    def record(entry):
        with open(records, "a") as f:
            f.write(json.dumps(entry) + "\n")

    def plain(value):
        if isinstance(value, dict):
            return {str(k): plain(v) for k, v in value.items()}
        if isinstance(value, (list, tuple)):
            return [plain(v) for v in value]
        return str(value)

    def sender_part(sender):
        return sender[1:].replace(".", "_")

    def trigger_description(props):
        """The bound trigger as KDE describes it ("Ctrl+Alt+P") in the kde modes, else as asked."""
        trigger = str(props.get("preferred_trigger", ""))
        if mode == "moved":
            return "Ctrl+Alt+M"
        if mode != "kde":
            return trigger
        names = {"CTRL": "Ctrl", "ALT": "Alt", "SHIFT": "Shift", "LOGO": "Meta"}
        parts = trigger.split("+")
        return "+".join([names[m] for m in parts[:-1]] + [parts[-1].upper()])

    def described(shortcuts):
        return dbus.Array(
            [dbus.Struct((sid, dbus.Dictionary(
                {"description": props["description"],
                 "trigger_description": trigger_description(props)},
                signature="sv"))) for sid, props in shortcuts],
            signature="(sa{sv})")

    def respond(path, code, results):
        signal = dbus.lowlevel.SignalMessage(path, "org.freedesktop.portal.Request", "Response")
        signal.append(dbus.UInt32(code), dbus.Dictionary(results, signature="sv"),
                      signature="ua{sv}")
        bus.send_message(signal)
        bus.flush()

    def emit(member, session, shortcut_id):
        signal = dbus.lowlevel.SignalMessage(PORTAL_PATH, SHORTCUTS_IFACE, member)
        signal.append(dbus.ObjectPath(session), shortcut_id, dbus.UInt64(int(time.time() * 1000)),
                      dbus.Dictionary({}, signature="sv"), signature="osta{sv}")
        bus.send_message(signal)

    class Portal(dbus.service.FallbackObject):
        """The portal object and, below it, its request and session objects."""

        @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v",
                             rel_path_keyword="rel")
        def Get(self, interface, name, rel=None):
            record({"method": "Get", "interface": str(interface), "name": str(name)})
            if mode == "no-interface" or interface != SHORTCUTS_IFACE or name != "version":
                raise dbus.exceptions.DBusException(
                    f"No such interface “{interface}”",
                    name="org.freedesktop.DBus.Error.InvalidArgs")
            return dbus.UInt32(1)

        @dbus.service.method(SHORTCUTS_IFACE, in_signature="a{sv}", out_signature="o",
                             sender_keyword="sender", async_callbacks=("reply", "error"))
        def CreateSession(self, options, sender=None, reply=None, error=None):
            self.shortcuts_only()
            who = sender_part(sender)
            request = f"{PORTAL_PATH}/request/{who}/{options['handle_token']}"
            session = f"{PORTAL_PATH}/session/{who}/{options['session_handle_token']}"
            record({"method": "CreateSession", "options": plain(options), "session": session})
            if any(e["path"] == session and not e["closed"] for e in sessions):
                error(dbus.exceptions.DBusException(
                    "Session already exists", name="org.freedesktop.portal.Error.Failed"))
                return
            entry = {"path": session, "bound": [], "closed": False}
            sessions.append(entry)
            results = {"session_handle": dbus.String(session)}
            if mode in ("kde", "moved"):
                named = options.get("shortcuts", [])
                entry["bound"] = [str(sid) for sid, _ in named]
                results["shortcuts"] = described(named)
            # The answer goes out before the reply, as a quick portal's may.
            respond(request, 0, results)
            reply(dbus.ObjectPath(request))

        @dbus.service.method(SHORTCUTS_IFACE, in_signature="oa(sa{sv})sa{sv}", out_signature="o",
                             sender_keyword="sender", async_callbacks=("reply", "error"))
        def BindShortcuts(self, session, shortcuts, parent_window, options, sender=None,
                          reply=None, error=None):
            self.shortcuts_only()
            request = f"{PORTAL_PATH}/request/{sender_part(sender)}/{options['handle_token']}"
            record({"method": "BindShortcuts", "session": str(session),
                    "shortcuts": plain(shortcuts), "parent_window": str(parent_window),
                    "options": plain(options)})
            if mode == "refuse":
                respond(request, 1, {})
            elif mode == "error":
                respond(request, 2, {})
            elif mode == "unselected":  # the user unticked it: success, but nothing bound
                respond(request, 0, {"shortcuts": dbus.Array([], signature="(sa{sv})")})
            else:
                entry = [e for e in sessions if e["path"] == session][-1]
                entry["bound"] = [str(sid) for sid, _ in shortcuts]
                respond(request, 0, {"shortcuts": described(shortcuts)})
            reply(dbus.ObjectPath(request))

        @dbus.service.method("org.freedesktop.portal.Session", rel_path_keyword="rel")
        def Close(self, rel=None):
            path = PORTAL_PATH + rel
            record({"method": "Close", "path": path})
            for entry in sessions:
                if entry["path"] == path:
                    entry["closed"] = True

        def shortcuts_only(self):
            if mode == "no-interface":
                raise dbus.exceptions.DBusException(
                    "No such interface", name="org.freedesktop.DBus.Error.UnknownMethod")

    class Control(dbus.service.Object):
        @dbus.service.method(CONTROL_IFACE, in_signature="s", out_signature="s")
        def Activate(self, shortcut_id):
            live = [e for e in sessions if e["bound"] and not e["closed"]]
            if not live:
                raise dbus.exceptions.DBusException("no bound session",
                                                    name="org.orvalia.e2e.NoSession")
            session = live[-1]["path"]
            emit("Activated", session, shortcut_id)
            emit("Deactivated", session, shortcut_id)
            return session

    keep = [Portal(bus, PORTAL_PATH), Control(bus, CONTROL_PATH),
            dbus.service.BusName(PORTAL_NAME, bus)]
    GLib.MainLoop().run()
    del keep


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "portal":
        run_portal(sys.argv[2], sys.argv[3])
    else:
        unittest.main(verbosity=2)
