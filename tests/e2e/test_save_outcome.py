"""A save says how it went: in the real app, through GTK's own save dialog,
a vault file saved into a folder that cannot be written shows the error in
the Lock panel's status line, and a good save of the vault file or the
recovery sheet names the path it went to."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from uvo_e2e import UvoApp, enter_path  # noqa: E402

APP = os.environ["UVO_APP"]
# No one may make a file in /proc, root included (tests may run as root).
UNWRITABLE = "/proc/uvo-e2e.vault.json"


class SaveOutcome(unittest.TestCase):
    def setUp(self):
        self.app = UvoApp(binary=APP, file_dialogs=True)
        self.app.start()
        self.addCleanup(self.app.stop)
        self.app.wait_for_page()
        self.page = self.app.page

    def status(self):
        element = self.page.element("vault-encrypt-status")
        return element.text, element.get_attribute("class")

    def save(self, button, path):
        """Clicks button, answers the save dialog with path and returns the
        status line once it has changed."""
        self.page.js("document.getElementById('vault-encrypt-status').textContent = ''")
        self.page.click(button)
        enter_path("Save vault file", "ctrl+a", path, "Save")
        self.page.wait_text("vault-encrypt-status", lambda t: t != "", "the save's outcome")
        return self.status()

    def test_a_failed_save_shows_its_error_and_a_good_one_its_path(self):
        self.page.wait_text("vault-load-status", lambda t: t == "Ready", "the page to start")
        self.page.element("vault-encrypt-message").send_keys("kept safe")
        self.page.click("vault-pw-generate")
        self.page.click("vault-lock-preset-quick")
        self.page.click("vault-encrypt-submit")
        self.page.wait_text("vault-encrypt-status", lambda t: t.startswith("Locked!"), "the lock")
        box = self.page.text("vault-encrypt-result-json")
        envelope_id = self.page.text("vault-encrypt-result-envelope-id")

        text, kind = self.save("vault-download-btn", UNWRITABLE)
        self.assertRegex(text, r"^Could not save: write failed: \S")
        self.assertEqual(kind, "app-status app-status-err")
        self.assertFalse(os.path.exists(UNWRITABLE))
        self.page.shots("save-outcome-failed", "vault-encrypt-status")

        cases = [
            ("vault-download-btn", "Vault file", "my box.vault.json", lambda t: t == box),
            ("vault-recovery-btn", "Recovery sheet", "my sheet.txt", lambda t: envelope_id in t),
        ]
        for button, what, name, holds in cases:
            with self.subTest(what=what):
                target = os.path.join(self.app.root, name)
                self.assertEqual(self.save(button, target),
                                 (f"{what} saved to {target}.", "app-status app-status-ok"))
                with open(target, encoding="utf-8") as f:
                    self.assertTrue(holds(f.read()))
        self.page.shots("save-outcome-saved", "vault-encrypt-status")


if __name__ == "__main__":
    unittest.main()
