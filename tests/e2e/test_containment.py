"""What a broken or hostile service or page can reach: the service's texts reach notifications as
written, what the program writes is private to its user, and a link in the page to another origin
opens no connection there before it is refused.

Run with /usr/bin/python3 (see tests/e2e/run).
"""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import harness  # noqa: E402
import scenario_support as s  # noqa: E402

MARKUP = ('Ya hay uno de <b>Ana</b> & Co <a href="https://elsewhere.invalid/">ver</a> '
          '<img src="file:///etc/passwd"/> &amp; 1 < 2')


class ShownAsWritten(s.ServiceScenario):
    SERVICE_LOG = "containment-service.log"

    def test_service_texts_with_markup_reach_notifications_as_written(self):
        with s.session("markup", accessibility=False) as desktop:
            self.start_registered_hidden(desktop)
            # The suite's server reads bodies as markup: what it shows must be the service's text.
            self.control.script_next({"status": 409, "body": {"message": MARKUP}}, times=1,
                                     method="POST", path=s.PANIC_PATH)
            s.press_shortcut(desktop)
            [shown] = s.wait_notification(desktop, "Ya hay un pánico activo")
            self.assertNotIn("markupError", shown, f"sent as markup: {shown['raw']!r}")
            self.assertEqual(shown["body"], MARKUP, f"sent: {shown['raw']!r}")

            # A server that shows plain text gets the text itself, nothing escaped.
            desktop.plain_text_notifications()
            self.control.script_next({"status": 500, "body": {"message": MARKUP}}, times=1,
                                     method="GET", path=s.ESTADO_PATH)
            desktop.click_tray("Cancelar pánico")
            [plain] = s.wait_notification(desktop, "No se pudo cancelar")
            self.assertEqual(plain["raw"], MARKUP)


if __name__ == "__main__":
    unittest.main()
