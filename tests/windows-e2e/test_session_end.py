"""How Windows ends the program from outside: a polite close (taskkill without /F posts WM_CLOSE to
its top-level windows), the end of the session (wineboot's WM_QUERYENDSESSION then WM_ENDSESSION),
and the restart after an update that it registers for. Each end must be "Salir"'s: status 0, the
exit line naming the cause, the tray icon gone."""

import re

import harness
from harness import TRAY_WINDOW_TITLE
from test_program import ProgramScenario

EXE_NAME = "red-orvalia.exe"
EXIT_LINE = r"exiting with status 0"
RESTART_ARGUMENTS = "--hidden"
RESTART_NO_REBOOT = 8
E_NOTIMPL = 0x80004001
# Wine's RegisterApplicationRestart is a stub that only traces its arguments (channel "process").
RESTART_TRACE = re.compile(r'fixme:process:RegisterApplicationRestart \(L"(.*)",(\d+)\)')


class SessionEndTest(ProgramScenario):
    def start_traced(self):
        """A registered hidden start whose Wine traces the restart registration's arguments."""
        s = self.session
        s.env["WINEDEBUG"] = "-all,fixme+process"
        try:
            token, program = self.start_registered_hidden()
        finally:
            s.env["WINEDEBUG"] = harness.WINE_ENV["WINEDEBUG"]
        s.tray_window()
        return token, program

    def assert_ended_as_salir(self, program, cause):
        s = self.session
        self.assertEqual(program.wait(30), 0, "ended with status 0")
        log = s.log_text()
        ending = re.search(r"ending: (.*)", log)
        self.assertTrue(ending, f"the cause is logged: {log[-1500:]}")
        self.assertRegex(ending.group(1), cause)
        self.assertRegex(log[ending.end():], EXIT_LINE, "the exit line follows the cause")
        self.assertEqual(len(re.findall(EXIT_LINE, log)), 1, "one end, whichever window heard it")
        s.wait_window_hidden(TRAY_WINDOW_TITLE)

    def test_a_close_message_ends_it_as_salir_and_the_restart_is_registered(self):
        s = self.session
        _, program = self.start_traced()

        # Read back from outside the program; Windows answers the registration, Wine 8 does not
        # keep it (E_NOTIMPL) but traces what the program passed.
        [record] = s.tool_json("restart-settings", EXE_NAME)
        if record.get("hresult") == 0:
            registered = (record["commandLine"], record["flags"])
        else:
            self.assertEqual(record.get("hresult"), E_NOTIMPL, record)
            traced = RESTART_TRACE.search(program.output())
            self.assertTrue(traced, f"no restart registration traced: {program.output()[-1500:]}")
            registered = (traced.group(1), int(traced.group(2)))
        self.assertEqual(registered, (RESTART_ARGUMENTS, RESTART_NO_REBOOT))

        result = s.wine("taskkill", "/IM", EXE_NAME, timeout=30)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertNotIn("forcibly", result.stdout, "a close message, not a forced end")
        self.assert_ended_as_salir(program, r"a close message \(WM_CLOSE\)")

    def test_the_end_of_the_session_ends_it_as_salir(self):
        s = self.session
        _, program = self.start_registered_hidden()
        s.tray_window()
        # The session's end only (--shutdown): without it wineboot starts the session again, and
        # the log-on value with it, which would hide whether this copy's icon went.
        result = s.wine("wineboot", "--end-session", "--shutdown", timeout=60)
        self.assertEqual(result.returncode, 0, "the program lets the session end")
        self.assert_ended_as_salir(program, r"the session ends")
        self.assertEqual(s.windows(visible_only=True), [])
