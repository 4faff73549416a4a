"""The page as a screen reader hears it, on the real program: the outcome of a panic reaches the
accessibility bus as a change of a live region, not only as text on the screen.

Run with /usr/bin/python3 (the harness needs the system's gi and dbus modules):
    ORVALIA_BUILD_DIR=build/dev /usr/bin/python3 -m unittest tests/e2e/test_accessibility.py -v
The listener runs as a child process inside the session (`test_accessibility.py listen FILE`),
as the AT-SPI library binds to one bus per process.
"""

import json
import os
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import harness  # noqa: E402
import scenario_support as s  # noqa: E402
from support.processes import end_process  # noqa: E402

SENT_TEXT = "Tu aviso fue enviado (sin ubicación)."
# Where a reader learns that a live region changed.
EVENTS = ("object:text-changed", "object:children-changed", "object:announcement")


class LiveListener:
    """AT-SPI events of the program's page, one JSON line each in a file of the session."""

    def __init__(self, desktop):
        self.path = os.path.join(desktop.root, "atspi-events.log")
        self.output = open(os.path.join(desktop.root, "atspi-listener.log"), "wb")
        self.process = subprocess.Popen(
            ["/usr/bin/python3", os.path.abspath(__file__), "listen", self.path],
            env=desktop.env, stdout=self.output, stderr=subprocess.STDOUT)
        harness.wait_until(lambda: self.events() and self.events()[0].get("ready"), 15,
                           what="the AT-SPI listener")

    def events(self):
        if not os.path.exists(self.path):
            return []
        with open(self.path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def wait(self, predicate, timeout, what):
        try:
            return harness.wait_until(lambda: [e for e in self.events() if predicate(e)],
                                      timeout, interval=0.2, what=what)
        except harness.HarnessError as error:
            seen = [(e.get("type"), e.get("live"), e.get("text")) for e in self.events()[1:]]
            raise harness.HarnessError(f"{error}; events: {seen[-40:]}") from None

    def close(self):
        end_process(self.process)
        self.output.close()


def _listen(path):
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi

    out = open(path, "a", encoding="utf-8")

    def write(entry):
        out.write(json.dumps(entry, ensure_ascii=False) + "\n")
        out.flush()

    def live_of(node):
        """The politeness of the live region that holds node (its own or an ancestor's)."""
        for _ in range(20):
            if node is None:
                return None
            try:
                attributes = node.get_attributes() or {}
            except Exception:  # a node gone while it is looked at
                return None
            for key in ("live", "container-live"):
                if attributes.get(key) in ("polite", "assertive"):
                    return attributes[key]
            node = node.get_parent()
        return None

    def text_of(node):
        try:
            if "Text" in node.get_interfaces():
                return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))
        except Exception:
            pass
        return ""

    def on_event(event):
        source = event.source
        try:
            app = source.get_application().get_name() if source else ""
        except Exception:
            app = ""
        if app != "red-orvalia":
            return
        data = event.any_data
        changed = data if isinstance(data, str) else ""
        if not changed and isinstance(data, Atspi.Accessible):
            changed = text_of(data)
        write({"type": event.type, "detail1": event.detail1, "changed": changed,
               "role": source.get_role_name(), "text": text_of(source).strip(),
               "live": live_of(source), "time": time.time()})

    listener = Atspi.EventListener.new(on_event)
    for kind in EVENTS:
        listener.register(kind)
    write({"ready": True})
    Atspi.event_main()


class LiveRegionScenario(s.ServiceScenario):
    SERVICE_LOG = "service-accessibility.log"

    def test_the_panic_outcome_reaches_the_accessibility_bus_as_a_live_region_change(self):
        with s.session("a11y-live") as desktop:
            s.make_registered(desktop, self.svc)
            program = desktop.start()
            s.wait_core_ready(program)
            desktop.wait_window_visible(15)
            page = s.Page(desktop)
            page.wait_view("main")
            # Both regions are in the tree, empty, before anything is said: a reader watches a
            # region it knows, and may miss one that comes with its text.
            regions = [(n["role"], n["text"]) for n in page.nodes()
                       if n["role"] in ("status bar", "notification")]
            self.assertEqual(regions, [("status bar", ""), ("notification", "")])
            listener = LiveListener(desktop)
            try:
                s.press_shortcut(desktop)
                s.wait_notification(desktop, "Pánico enviado", 15)
                [said] = listener.wait(
                    lambda e: e.get("live") == "polite" and e["changed"] == SENT_TEXT,
                    10, what="the panic outcome as a change of a polite live region")
                self.assertEqual((said["type"], said["role"]),
                                 ("object:children-changed:add", "status bar"))
                # Said once: nothing more reaches a live region without a new outcome.
                time.sleep(1)
                live = [(e["type"], e["changed"]) for e in listener.events()[1:] if e.get("live")]
                self.assertEqual(live, [("object:children-changed:add", SENT_TEXT)])
            finally:
                listener.close()


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "listen":
        _listen(sys.argv[2])
    else:
        unittest.main()
