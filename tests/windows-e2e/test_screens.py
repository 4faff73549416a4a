"""red-orvalia.exe at 150 % (144 dpi, the prefix's LogPixels) on a 1024 x 768 screen: a 460 x 640
client area needs a 696 x 994 window there, taller than the screen. The window lies inside the
screen instead, as large as fits. The DPI awareness Wine gives the program from its manifest and
the window's placement are read from the program's log."""

import harness  # noqa: F401  (puts tests/ on the path)
from support.xserver import run_tool
from test_program import ProgramScenario

SCREEN_W, SCREEN_H = 1024, 768  # the harness's Xvfb screen
LOG_PIXELS = 144
AWARENESS = r"DPI awareness of the process: ([a-z0-9 -]+)"
PLACED = (r"window placed at (\d+) dpi: (\d+) x (\d+) at \((-?\d+), (-?\d+)\) in the work area "
          r"(\d+) x (\d+) at \((-?\d+), (-?\d+)\), client area (\d+) x (\d+)[^\n]*")


def x_geometry(session, window):
    """(x, y, width, height) of an X window on the screen, as xwininfo reads it."""
    info = {}
    for line in run_tool(["xwininfo", "-id", str(window)], session.env).stdout.splitlines():
        key, _, value = line.strip().partition(":")
        info[key] = value.strip()
    return (int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"]),
            int(info["Width"]), int(info["Height"]))


class HighDpiSmallScreenTest(ProgramScenario):
    def test_the_window_lies_inside_the_screen_at_144_dpi(self):
        s = self.session
        size = s.xdotool("getdisplaygeometry").stdout.split()
        self.assertEqual(size, [str(SCREEN_W), str(SCREEN_H)])
        s.reg_add(r"HKCU\Control Panel\Desktop", "LogPixels", str(LOG_PIXELS), "REG_DWORD")

        program = s.start(name="first")  # not registered: the window opens
        window = s.wait_window_visible(timeout=40)
        awareness = s.wait_log(AWARENESS, program=program).group(1)
        placed = s.wait_log(PLACED, program=program)
        print(f"Wine's DPI awareness for the manifest's: {awareness}")
        print(f"logged: {placed.group(0)}")
        dpi, width, height, left, top = (int(v) for v in placed.groups()[:5])
        work = [int(v) for v in placed.groups()[5:9]]
        client = [int(v) for v in placed.groups()[9:11]]
        self.assertEqual(dpi, LOG_PIXELS, "the window is drawn at the prefix's DPI")
        self.assertIn(awareness, ("per-monitor v2", "per-monitor"),
                      "the manifest makes the program aware of the monitor's DPI")
        self.assertEqual(work, [SCREEN_W, SCREEN_H, 0, 0], "no taskbar: the screen is the work area")
        self.assertTrue(0 <= left and 0 <= top and left + width <= SCREEN_W
                        and top + height <= SCREEN_H, placed.group(0))
        self.assertEqual(height, SCREEN_H, "as tall as fits")
        self.assertEqual(client[0], 690, "460 logical pixels wide at 150 %: that fits")
        self.assertLess(client[1], 960, "640 logical pixels high at 150 % do not fit")
        self.assertIn("cut to fit", placed.group(0))

        x, y, w, h = x_geometry(s, window)
        print(f"xwininfo: {w} x {h} at ({x}, {y}) on the {SCREEN_W} x {SCREEN_H} screen")
        self.assertTrue(0 <= x and 0 <= y and x + w <= SCREEN_W and y + h <= SCREEN_H,
                        f"the X window leaves the screen: {w} x {h} at ({x}, {y})")
        self.assertGreaterEqual(w, client[0])
        print(f"screenshot: {s.screenshot('high-dpi-small-screen')}")

        self.quit_from_tray(program)
