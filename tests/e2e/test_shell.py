"""The shell of the real program: hidden start, single instance, close to tray, tray menu, the
token vault on a real Secret Service, and a crashed web process."""

import json
import os
import re
import subprocess
import time
import unittest

import harness
import scenario_support as support
from harness import BUILD_DIR, SANITIZED, TOKEN_ATTRIBUTES, Desktop, stays, wait_until

VAULT_PROBE = os.path.join(BUILD_DIR, "host", "orvalia-vault-probe")


def built_version():
    """The project version the build was configured with, as the program reports it."""
    with open(os.path.join(BUILD_DIR, "generated", "orvalia", "BuildConfig.h"), encoding="utf-8") as f:
        return re.search(r'#define ORVALIA_VERSION_TEXT "([^"]+)"', f.read()).group(1)


SEED_TOKEN = "e2e-seeded-token"
TOO_LONG = "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars"


class ShellTest(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop(self.id().rsplit(".", 1)[-1])
        self.addCleanup(self.desktop.close)

    def test_hidden_start_single_instance_close_to_tray_and_quit(self):
        d = self.desktop
        d.secret_store(TOKEN_ATTRIBUTES, SEED_TOKEN)  # a registered device
        first = d.start("--hidden")

        props = d.tray_properties(d.wait_tray())
        self.assertEqual(str(props["Title"]), "RED Orvalia")
        # Hosts look IconName up in IconThemePath: the program's own icon file.
        icon = os.path.join(str(props["IconThemePath"]), str(props["IconName"]) + ".png")
        self.assertTrue(os.path.samefile(icon, os.path.join(BUILD_DIR, "host", "icons", "icon.png")),
                        icon)
        entries, _ = d.tray_menu()
        self.assertEqual([(e["label"], e["type"]) for e in entries],
                         [("Cancelar pánico", "standard"), ("Ajustes", "standard"),
                          ("", "separator"), ("Salir", "standard")])

        # Registered and started hidden (the tray is up): nobody shows the window.
        stays(lambda: not d.window_visible(), 2.0, what="the window hidden")
        self.assertTrue(first.alive())

        second = d.start()
        self.assertEqual(second.wait(15), 0)
        window = d.wait_window_visible()
        self.assertEqual(d.window_geometry(window), (460, 640))
        self.assertEqual(len(d.tray_items()), 1, "the second start must not build a tray")
        time.sleep(1.5)  # let the page paint
        print(f"screenshot: {d.screenshot('shell-window')}")

        d.close_window(window)
        d.wait_window_hidden()
        stays(first.alive, 0.5, what="the program running: a close request must only hide")

        third = d.start("--hidden")  # a second start with --hidden shows the window as well
        self.assertEqual(third.wait(15), 0)
        window = d.wait_window_visible()
        d.close_window(window)
        d.wait_window_hidden()

        shown = len(d.notifications())
        d.click_tray("Cancelar pánico")
        # Its result is notified; past that, a window it opened would show.
        wait_until(lambda: len(d.notifications()) > shown, 15, what="the cancel's notification")
        stays(lambda: not d.window_visible(), 0.5, what="Cancelar pánico leaving the window alone")
        d.click_tray("Ajustes")
        d.wait_window_visible()

        d.click_tray("Salir")
        self.assertEqual(first.wait(10), 0)
        self.assertEqual(d.secret_lookup(), SEED_TOKEN)
        log = d.log_text()
        self.assertIn(f"RED Orvalia {built_version()} starting", log)
        self.assertNotIn(SEED_TOKEN, log + first.output())

    def test_tray_item_as_hosts_read_it_and_across_tray_host_restarts(self):
        import dbus
        d = self.desktop
        d.secret_store(TOKEN_ATTRIBUTES, SEED_TOKEN)
        d.stop_watcher()  # the tray host starts after the program
        program = d.start("--hidden")
        wait_until(lambda: "no StatusNotifierWatcher on the session bus" in program.output(), 15,
                   what="the warning about the missing tray host")
        time.sleep(1)
        self.assertTrue(program.alive())
        self.assertEqual(d.tray_items(), [])

        d.start_watcher()
        item = d.wait_tray()
        props = d.tray_properties(item)
        self.assertEqual({k: props[k] for k in ("Category", "Id", "Status", "ItemIsMenu")},
                         {"Category": "ApplicationStatus", "Id": "app.redorvalia.desktop",
                          "Status": "Active", "ItemIsMenu": True})
        menu = dbus.Interface(d.bus.get_object(item[0], props["Menu"]), "com.canonical.dbusmenu")
        _, (root, root_props, children) = menu.GetLayout(0, -1, [])
        self.assertEqual((root, dict(root_props)), (0, {"children-display": "submenu"}))
        ids = [int(child[0]) for child in children]
        self.assertEqual(len(set(ids) - {0}), 4, ids)
        self.assertEqual([len(child[2]) for child in children], [0] * 4)
        # As GNOME's host reads a menu: the types from the layout, then the rest by group.
        _, (_, _, typed) = menu.GetLayout(0, -1, ["type"])
        self.assertEqual([dict(child[1]) for child in typed], [{}, {}, {"type": "separator"}, {}])
        group = {int(i): p for i, p in menu.GetGroupProperties(ids, [])}
        self.assertEqual([str(group[i].get("label", "")) for i in ids],
                         ["Cancelar pánico", "Ajustes", "", "Salir"])
        self.assertTrue(all(group[i]["enabled"] and group[i]["visible"] for i in ids))
        self.assertEqual(menu.GetProperty(ids[3], "label"), "Salir")
        self.assertFalse(menu.AboutToShow(0))
        with self.assertRaises(dbus.DBusException):
            menu.GetProperty(max(ids) + 1, "label")
        # Hosts send more than clicks: hovering or opening "Salir", or clicking the separator,
        # chooses nothing.
        for target, event in ((ids[3], "hovered"), (ids[3], "opened"), (ids[2], "clicked")):
            menu.Event(target, event, dbus.Int32(0, variant_level=1), dbus.UInt32(0))
        # Each call was answered, so handled; a quit it chose would end the program in the settle.
        stays(program.alive, 1.0, what="the program running")

        # The tray host restarts: the item registers with the new watcher.
        d.stop_watcher()
        wait_until(lambda: "StatusNotifierWatcher left the session bus" in program.output(), 10,
                   what="the warning about the tray host leaving")
        d.start_watcher()
        wait_until(lambda: len(d.tray_items()) == 2, 15, what="the item to register again")
        self.assertEqual(d.tray_items()[1], item)
        d.click_tray("Salir")
        self.assertEqual(program.wait(10), 0)

    def test_a_killed_web_process_is_reloaded_three_times_a_minute(self):
        d = self.desktop
        program = d.start()
        d.wait_tray()
        d.click_tray("Ajustes")
        d.wait_window_visible()

        # WebKit may keep a spare web process; killing every one of them hits the page's.
        killed = set()

        def kill_page():
            fresh = wait_until(lambda: [p for p in program.web_processes() if p not in killed], 15,
                               what="a web process")
            time.sleep(2)  # past its launch hand-shake: a crash inside it aborts WebKit's caller
            fresh = [p for p in program.web_processes() if p not in killed]
            for pid in fresh:
                program.kill(pid)
                killed.add(pid)

        for attempt in range(1, 4):
            kill_page()
            wait_until(lambda: d.log_text().count("reloading the page") == attempt, 10,
                       what=f"reload {attempt}")
        kill_page()
        wait_until(lambda: "leaving the window blank" in d.log_text(), 10, what="the give-up")
        self.assertEqual(d.log_text().count("reloading the page"), 3)

        # The shell goes on without a page.
        self.assertTrue(program.alive())
        window = d.wait_window_visible()
        d.close_window(window)
        d.wait_window_hidden()
        d.click_tray("Ajustes")
        d.wait_window_visible()
        d.click_tray("Salir")
        self.assertEqual(program.wait(10), 0)


class RegistrationAcrossRunsTest(unittest.TestCase):
    """The program stores the token it is given at registration; its next run reads it back."""

    @classmethod
    def setUpClass(cls):
        os.makedirs(harness.ARTIFACTS_DIR, exist_ok=True)
        cls.svc = support.start_build_service(
            os.path.join(harness.ARTIFACTS_DIR, "shell-service.log"))

    @classmethod
    def tearDownClass(cls):
        cls.svc.stop()

    def test_token_stored_by_one_run_is_used_by_the_next(self):
        control = self.svc.control
        control.reset()
        with support.session("vault-runs") as d:
            first = d.start()
            window = d.wait_window_visible(20)
            support.Page(d).wait_view("register")
            support.type_text(d, window, support.CODE)
            support.press_key(d, window, "Return")
            token = wait_until(d.secret_lookup, 15, what="the token in the keyring")
            d.click_tray("Salir")
            self.assertEqual(first.wait(10), 0)
            # Its window goes when its window process has ended (a sanitizer build checks for
            # leaks first): no window of the first run left on the display.
            first.stop()

            control.reset()
            second = d.start("--hidden")
            check = support.wait_startup_check(self.svc)[0]
            self.assertEqual(check["headers"].get("authorization"), f"Bearer {token}")
            stays(lambda: not d.window_visible(), 2.0,
                  what="registered and hidden: the window staying hidden")
            d.click_tray("Salir")
            self.assertEqual(second.wait(10), 0)
            self.assertNotIn(token, d.log_text())


class VaultTest(unittest.TestCase):
    """The program's dispatcher and vault against gnome-keyring, one process per command."""

    def setUp(self):
        self.assertTrue(os.access(VAULT_PROBE, os.X_OK), f"{VAULT_PROBE} is not built")

    def probe(self, desktop, *args):
        started = time.monotonic()
        result = desktop.run_tool([VAULT_PROBE, *args])
        self.assertEqual(result.returncode, 0, result.stderr)
        return json.loads(result.stdout), time.monotonic() - started

    def value(self, desktop, *args):
        answer, _ = self.probe(desktop, *args)
        self.assertTrue(answer["ok"], answer)
        return answer["value"]

    def test_token_survives_across_processes(self):
        with Desktop("vault") as d:
            self.assertIsNone(self.value(d, "token_get"))
            self.assertIsNone(self.value(d, "token_clear"))

            token = "eyJhbGciOi.tok-\U0001F600-\u20ac"
            self.assertIsNone(self.value(d, "token_set", token))
            self.assertEqual(d.secret_lookup(), token)
            self.assertEqual(self.value(d, "token_get"), token)

            self.assertIsNone(self.value(d, "token_set", "a" * 1280))
            answer, _ = self.probe(d, "token_set", "a" * 1281)
            self.assertEqual(answer, {"ok": False, "error": TOO_LONG})
            self.assertEqual(self.value(d, "token_get"), "a" * 1280)

            self.assertIsNone(self.value(d, "token_set", ""))
            self.assertEqual(self.value(d, "token_get"), "")

            d.secret_store(TOKEN_ATTRIBUTES, "written-by-another-tool")
            self.assertEqual(self.value(d, "token_get"), "written-by-another-tool")

            self.assertIsNone(self.value(d, "token_clear"))
            self.assertIsNone(d.secret_lookup())
            self.assertIsNone(self.value(d, "token_get"))

    def test_reads_right_at_start_and_on_the_open_session_agree(self):
        # The program's reads go on the session it opened at start-up; a read at once takes the
        # first connection's path. Both give the token, nothing, or a rejection when locked.
        with Desktop("vault-session") as d:
            for settle in ("--settle-ms=0", "--settle-ms=1500"):
                with self.subTest(settle):
                    self.assertIsNone(self.value(d, "token_clear"))
                    self.assertIsNone(self.value(d, settle, "token_get"))
                    self.assertIsNone(self.value(d, "token_set", "tok-\u20ac"))
                    self.assertEqual(self.value(d, settle, "token_get"), "tok-\u20ac")
            d.lock_keyring()
            for settle in ("--settle-ms=0", "--settle-ms=1500"):
                with self.subTest(f"locked {settle}"):
                    answer, elapsed = self.probe(d, settle, "token_get")
                    self.assertFalse(answer["ok"], answer)
                    self.assertNotIn("tok-", json.dumps(answer))
                    self.assertLess(elapsed, 12)

    def test_reads_on_the_open_session_keep_nothing(self):
        # A panic and its cancel read the token each time: what a read leaves behind grows the
        # resident program for as long as it runs (a kept reply is about as big as the token).
        reads = 200
        with Desktop("vault-reads") as d:
            self.assertIsNone(self.value(d, "token_set", "t" * 1280))
            result = subprocess.run(
                [VAULT_PROBE, "--settle-ms=1500", f"--repeat={reads}", "token_get"],
                env={**d.env, "G_SLICE": "always-malloc"}, capture_output=True, text=True,
                timeout=60)
            self.assertEqual(result.returncode, 0, result.stderr)
            answer = json.loads(result.stdout)
            self.assertEqual(answer.get("value"), "t" * 1280, answer)
            if not SANITIZED:  # the sanitizer's allocator keeps its own books
                self.assertLess(answer["heap_growth_bytes"], 64 * reads, answer)

    def test_locked_or_absent_store_rejects_without_hanging(self):
        with Desktop("vault-locked") as d:
            self.value(d, "token_set", "before-lock")
            d.lock_keyring()
            answer, elapsed = self.probe(d, "token_get")
            self.assertFalse(answer["ok"], answer)
            self.assertLess(elapsed, 10)
            self.assertNotIn("before-lock", json.dumps(answer))

        with Desktop("vault-absent", keyring=False) as d:
            for args in (["token_get"], ["token_set", "x"], ["token_clear"]):
                answer, elapsed = self.probe(d, *args)
                self.assertFalse(answer["ok"], (args, answer))
                self.assertTrue(answer["error"].startswith(
                    ("Couldn't access platform secure storage: ",
                     "Platform secure storage failure: ")), answer)
                self.assertLess(elapsed, 10)


if __name__ == "__main__":
    unittest.main()
