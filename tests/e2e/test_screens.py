"""The window on a small screen at a large scale: at GDK_SCALE=2 the 460 x 640 window needs
920 x 1280 pixels, more than a 1366 x 768 screen has. It fits the screen's work area instead, and
the settings view's last control ("Volver") is reached by scrolling the page.

The button's place comes from the accessibility tree, read in a child process inside the session
(`test_screens.py extents NAME`), as the AT-SPI library binds to one bus per process.
"""

import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import harness  # noqa: E402
import scenario_support as support  # noqa: E402
from harness import run_tool, wait_until  # noqa: E402

SCREEN_W, SCREEN_H = 1366, 768
SCALE = 2
LAST_CONTROL = "Volver"
WHEEL_DOWN = "5"


def x_geometry(desktop, window):
    """(x, y, width, height) of an X window on the screen, as xwininfo reads it."""
    info = {}
    for line in run_tool(["xwininfo", "-id", str(window)], desktop.env).stdout.splitlines():
        key, _, value = line.strip().partition(":")
        info[key] = value.strip()
    return (int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"]),
            int(info["Width"]), int(info["Height"]))


def extents(desktop, name):
    """The push button's rectangle relative to its window, in the toolkit's logical pixels."""
    result = desktop.run_tool(["/usr/bin/python3", os.path.abspath(__file__), "extents", name])
    if result.returncode != 0:
        raise harness.HarnessError(f"AT-SPI reader failed: {result.stderr.strip()[-2000:]}")
    return json.loads(result.stdout)


class SmallScaledScreenTest(support.ServiceScenario):
    def setUp(self):
        super().setUp()
        self.desktop = harness.Desktop("small-screen", screen=f"{SCREEN_W}x{SCREEN_H}x24")
        self.addCleanup(self.desktop.close)
        support.start_accessibility(self.desktop)

    def test_the_window_fits_and_the_last_control_is_reached_by_scrolling(self):
        d = self.desktop
        try:
            self.play(d)
        except BaseException:
            support.keep_evidence(d, "small-screen")
            raise

    def play(self, d):
        support.make_registered(d, self.svc)
        # Not hidden: the window opens. At debug level the log has each step of its placement.
        program = d.start(env={"GDK_SCALE": str(SCALE), "ORVALIA_LOG_LEVEL": "debug"})
        window = d.wait_window_visible(timeout=30)
        page = support.Page(d)
        page.wait_view("main", timeout=30)
        page.press("Ajustes")
        page.wait_view("settings")

        x, y, width, height = x_geometry(d, window)
        print(f"window: {width} x {height} at ({x}, {y}) on a {SCREEN_W} x {SCREEN_H} screen")
        # What the window process saw and did, for a failure to show where it went wrong.
        steps = "\n".join(line for line in program.output().splitlines()
                          if "] window: " in line) or "nothing logged by the window"
        self.assertGreaterEqual(x, 0, steps)
        self.assertGreaterEqual(y, 0, steps)
        self.assertLessEqual(x + width, SCREEN_W, steps)
        self.assertLessEqual(y + height, SCREEN_H, steps)
        self.assertEqual(width, 460 * SCALE, f"as wide as wanted: that fits\n{steps}")
        self.assertEqual(height, SCREEN_H,
                         f"as high as the screen: 640 logical pixels do not fit\n{steps}")
        self.assertIn("cut to fit, the page scrolls", program.output() + d.log_text(), steps)

        view_height = height // SCALE
        before = extents(d, LAST_CONTROL)
        self.assertGreater(before["y"] + before["height"], view_height,
                           f"the button starts below the window's bottom: {before}")
        print(f"screenshot before scrolling: "
              f"{support.window_screenshot(d, window, self.artifact('small-screen-top.png'))}")

        d.xdotool("mousemove", "--window", str(window), str(width // 2), str(height // 2))

        def scrolled_into_view():
            d.xdotool("click", WHEEL_DOWN)
            now = extents(d, LAST_CONTROL)
            return now if now["y"] >= 0 and now["y"] + now["height"] <= view_height else None
        after = wait_until(scrolled_into_view, 15, interval=0.2,
                           what=f"{LAST_CONTROL!r} scrolled into the window")
        print(f"{LAST_CONTROL!r}: {before} before, {after} after scrolling")
        print(f"screenshot after scrolling: "
              f"{support.window_screenshot(d, window, self.artifact('small-screen-end.png'))}")

    @staticmethod
    def artifact(name):
        return os.path.join(harness.ARTIFACTS_DIR, name)


def _extents_main(name):
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi

    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None or app.get_name() != "red-orvalia":
            continue
        stack = [app]
        while stack:
            node = stack.pop()
            if node is None:
                continue
            if node.get_role() == Atspi.Role.PUSH_BUTTON and node.get_name() == name:
                box = Atspi.Component.get_extents(node, Atspi.CoordType.WINDOW)
                print(json.dumps({"x": box.x, "y": box.y, "width": box.width,
                                  "height": box.height}))
                return 0
            stack.extend(node.get_child_at_index(k) for k in range(node.get_child_count()))
    print(f"no push button {name!r}", file=sys.stderr)
    return 1


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "extents":
        sys.exit(_extents_main(sys.argv[2]))
    print("usage: test_screens.py extents NAME", file=sys.stderr)
    sys.exit(2)
