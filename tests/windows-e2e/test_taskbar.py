"""red-orvalia.exe started before the taskbar exists, as its Run entry may start it at log-on.

Wine's shell owns both the desktop and the taskbar, so a desktop without a taskbar is made by
ending the shell while another program of ours keeps the desktop alive; Wine starts no new shell
for it. The taskbar that appears later is ours (tests/windows-tools/stand_in_taskbar.cpp): a
window of the taskbar's class that announces itself and takes the icon messages, whose click
opens the program's tray menu."""

import time

import harness
from test_program import PANIC_PATH, SHORTCUT_OK, TRAY_QUIT, ProgramScenario

NO_TASKBAR = r"no notification area yet \(no taskbar\): starting without the tray icon"
TASKBAR_APPEARED = r"the taskbar appeared \((announced|found by a retry)\): tray icon added"
STAND_IN_TITLE = "Orvalia stand-in taskbar"
LINE_REST = r"[^\n]*"


class LateTaskbarTest(ProgramScenario):
    def choose_from_stand_in(self, taskbar_window, position):
        """Clicks the stand-in taskbar (the icon's click) and picks the menu's item at position."""
        s = self.session
        before = s.visible_windows()
        s.xdotool("mousemove", "--window", str(taskbar_window), "10", "10")
        s.xdotool("click", "1")
        menu = harness.wait_until(lambda: s.visible_windows() - before, 5,
                                  what="the tray menu to open")
        s.xdotool("windowfocus", str(max(menu)), check=False)
        for _ in range(position):
            s.xdotool("key", "Down")
        s.xdotool("key", "Return")

    def test_started_before_the_taskbar_then_the_icon_comes_with_it(self):
        self.play(silent=False, how="announced")

    def test_a_taskbar_that_does_not_announce_itself_is_found_by_the_retry(self):
        self.play(silent=True, how="found by a retry")

    def play(self, silent, how):
        s = self.session
        token = s.make_registered(self.svc)
        s.focus_helper()  # holds the desktop once the shell is gone, and later the focus
        self.assertEqual(s.tool("stop-shell").strip(), "stopped")
        self.assertEqual(s.tool("stop-shell").strip(), "none", "no new shell took its place")

        program = s.start("--hidden", name="first")
        s.wait_log(NO_TASKBAR, timeout=40, program=program)
        s.wait_log(SHORTCUT_OK, timeout=40, program=program)
        s.wait_log(r"\] ready", program=program)
        self.assertNotIn("Failed to setup app", program.output() + s.log_text())
        self.assertEqual(s.windows(harness.TRAY_WINDOW_TITLE, visible_only=True), [])

        s.press_shortcut()
        panics = self.control.wait_requests(1, method="POST", path=PANIC_PATH, timeout_s=20)
        self.assertEqual(len(panics), 1, f"the shortcut works without a taskbar: "
                                         f"{s.log_text()[-2000:]}")
        self.assertEqual(panics[0]["status"], 200)
        self.assertEqual(panics[0]["headers"].get("authorization"), f"Bearer {token}")

        time.sleep(1)
        taskbar = s.spawn(harness.tool_path("stand-in-taskbar"), *(["--silent"] if silent else []),
                          name="stand-in-taskbar")
        self.assertTrue(taskbar.wait_output("ready"), taskbar.output())
        appeared = s.wait_log(TASKBAR_APPEARED, timeout=10, program=program)
        self.assertEqual(appeared.group(1), how)
        harness.wait_until(lambda: "NIM_ADD id=1" in taskbar.output(), 5,
                           what="the icon at the stand-in taskbar")
        print(f"logged: {s.wait_log(TASKBAR_APPEARED + LINE_REST).group(0)}")

        window = s.wait_window_visible(STAND_IN_TITLE)
        self.choose_from_stand_in(window, TRAY_QUIT)
        self.assertEqual(program.wait(15), 0, "\"Salir\" ends the program with status 0")
        harness.wait_until(lambda: "NIM_DELETE id=1" in taskbar.output(), 5,
                           what="the icon removed at exit")
        self.assert_token_confined(token)
