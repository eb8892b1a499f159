"""The window shows the page while it starts: the page is drawn before its
later scripts run (the cryptography library among them), and the frames
after it show the start-up badge until "Ready". The app's frame log notes
what each frame shows (UVO_E2E_FRAME_LOG, see e2e_app.cpp); held scripts
(UVO_E2E_HOLD_SCRIPTS) show the page as it stands before they run."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from uvo_e2e import UvoApp, wait_until  # noqa: E402


def changes(values):
    """values without repeats in a row."""
    return [v for i, v in enumerate(values) if i == 0 or values[i - 1] != v]


class StartPaint(unittest.TestCase):
    def test_the_page_is_drawn_before_its_scripts_run(self):
        app = UvoApp()
        app.env["UVO_E2E_FRAME_LOG"] = "1"
        app.start()
        self.addCleanup(app.stop)
        app.wait_for_page()
        frames = wait_until(
            lambda: app.page.js("const f = window.__e2eFrames;"
                                "return f.some(x => x.badge === 'Ready') && f"),
            what="a frame that shows Ready")
        drawn = [f for f in frames if f["parsed"]]
        self.assertEqual(drawn[0]["badge"], "Starting up...")
        self.assertFalse(drawn[0]["sodium"],
                         f"the cryptography library ran before the page was first drawn: {drawn[:3]}")
        badges = changes([f["badge"] for f in drawn])
        self.assertEqual((badges[0], badges[-1]), ("Starting up...", "Ready"), badges)

    def test_the_page_shows_its_start_up_badge_while_its_scripts_wait(self):
        app = UvoApp()
        app.env["UVO_E2E_HOLD_SCRIPTS"] = "1"
        app.start()
        self.addCleanup(app.stop)
        wait_until(lambda: app.page.js("return document.readyState === 'complete'"),
                   what="the document to load")
        self.assertEqual(app.page.text("vault-load-status"), "Starting up...")
        self.assertTrue(app.page.shown("vault-encrypt-form"))
        self.assertFalse(app.page.js("return typeof window.sodium !== 'undefined'"))
        app.page.screenshot("start-before-scripts.png")
        app.page.js("window.__e2eReleaseScripts()")
        app.wait_for_page()
        app.page.wait_text("vault-load-status", lambda t: t == "Ready", "the Ready badge")


if __name__ == "__main__":
    unittest.main()
