"""A result on screen is the result of the last action: a lock or an open
that fails hides the result of the one before, and at the default window
size a lock brings its result into view."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from uvo_e2e import WINDOW_SIZES, AppTestCase  # noqa: E402

TOO_LARGE = "x" * (256 * 1024 + 1)

# Whether the element lies wholly inside the visible part of the panels (to
# the pixel: a box scrolled to the top edge may start a fraction above it).
IN_VIEW = """
const box = document.getElementById(arguments[0]).getBoundingClientRect();
const view = document.getElementById('app-panel-wrap').getBoundingClientRect();
return box.height > 0 && box.top > view.top - 1 && box.bottom < view.bottom + 1;
"""


class LastResult(AppTestCase):
    def in_view(self, element_id):
        return self.page.js(IN_VIEW, element_id)


    def lock(self, message):
        """Locks message at the quick preset; the Lock button is clicked as
        a user does, once it has been scrolled into view."""
        self.page.tab("lock")
        self.page.js("""
            const box = document.getElementById('vault-encrypt-message');
            box.value = arguments[0];
            box.dispatchEvent(new Event('input', {bubbles: true}));""", message)
        self.page.click("vault-pw-generate")
        self.page.click("vault-lock-preset-quick")
        phrase = self.page.element("vault-encrypt-password").get_property("value")
        self.page.js("document.getElementById('vault-encrypt-status').textContent = ''")
        self.page.element("vault-encrypt-submit").click()
        return phrase, self.page.wait_text(
            "vault-encrypt-status", lambda t: t not in ("", "Encrypting..."), "the lock")

    def test_a_failed_lock_or_open_hides_the_earlier_result(self):
        self.app.resize(*WINDOW_SIZES["default"])
        self.page.wait_text("vault-load-status", lambda t: t == "Ready", "the page to start")
        phrase, status = self.lock("the first message")
        self.assertEqual(status, "Locked! Save the box file and remember your secret phrase.")
        self.app.settle()
        self.assertTrue(self.in_view("vault-encrypt-status"), "the status line is out of view")
        self.assertTrue(self.in_view("vault-download-btn"), "the Save button is out of view")
        self.app.screenshot("last-result-locked-default.png")
        box = self.page.text("vault-encrypt-result-json")

        _, status = self.lock(TOO_LARGE)
        self.assertEqual(status, "Message too large (max 256 KiB)")
        self.assertIn("app-status-err", self.page.element("vault-encrypt-status")
                      .get_attribute("class").split())
        self.assertFalse(self.page.shown("vault-encrypt-result"))
        self.assertFalse(self.page.shown("vault-download-btn"))
        self.assertEqual(self.page.js(
            "return document.getElementById('vault-encrypt-message').value.length"),
            len(TOO_LARGE))
        self.page.shots("last-result-lock-failed", "vault-encrypt-status")

        self.assertEqual(self.page.open_vault(box, phrase), "Decrypted successfully")
        self.assertEqual(self.page.text("vault-decrypt-result-text"), "the first message")
        self.assertTrue(self.page.shown("vault-decrypt-result"))
        self.assertEqual(self.page.open_vault(box, phrase + "x"),
                         "Could not decrypt: wrong phrase or tampered vault")
        self.assertFalse(self.page.shown("vault-decrypt-result"))
        self.page.shots("last-result-open-failed", "vault-decrypt-status")


if __name__ == "__main__":
    unittest.main()
