"""Every control works from the keyboard, with real keys through WebDriver:
conversation entries and the send picker's rows take the focus and act on
Enter and Space; the shared-phrase dialog and the send picker keep the focus
while open (Tab and Shift+Tab go round), close with Escape, and give the
focus back to where it was; in the narrow layout the focus goes along to
the conversation and back."""

import os
import subprocess
import sys
import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from uvo_e2e import WINDOW_SIZES, UvoApp, focus, peer_store, wait_until, wait_window  # noqa: E402

APP = os.environ["UVO_LOOPBACK_APP"]
PEERS = [("Ann", "laptop"), ("Ben", "phone")]
SEAL_CANCELLED = "Seal cancelled \u2014 message not sent."

# What has the focus: its id, or for a conversation entry its peer's name,
# or for a picker row the name it shows; and whether it lies in the element
# with the given id.
FOCUSED = """
const el = document.activeElement;
const inside = arguments[0] ? document.getElementById(arguments[0]).contains(el) : null;
if (el.classList.contains('chat-peer-item'))
  return ['entry', el.querySelector('.chat-peer-name').firstChild.textContent.trim(), inside];
if (el.classList.contains('pair-send-peer-info'))
  return ['row', el.querySelector('.name').textContent, inside];
return [el.id || el.tagName, null, inside];
"""


class Keyboard(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app = UvoApp(binary=APP)
        store, _ = peer_store(PEERS)
        cls.app.seed("peers.json", store)
        cls.app.start()
        cls.app.wait_for_page()
        cls.page = cls.app.page
        cls.page.wait_text("vault-load-status", lambda t: t == "Ready", "the page to start")

    @classmethod
    def tearDownClass(cls):
        cls.app.stop()

    def press(self, *keys):
        ActionChains(self.app.driver).send_keys(*keys).perform()

    def press_on_screen(self, key):
        """The key typed into the window on the X server: WebDriver's own
        keys wait for a page dialog that they open to close."""
        focus(wait_window("^UVO"))
        subprocess.run(["xdotool", "key", key], check=True)

    def shift_tab(self):
        ActionChains(self.app.driver).key_down(Keys.SHIFT).send_keys(Keys.TAB) \
            .key_up(Keys.SHIFT).perform()

    def focused(self, within=None):
        return self.page.js(FOCUSED, within)

    def tab_to(self, kind, name, limit=30):
        """Presses Tab until the focus is on that entry or row."""
        for _ in range(limit):
            self.press(Keys.TAB)
            if self.focused()[:2] == [kind, name]:
                return
        self.fail(f"Tab never reached the {kind} {name!r}; it stopped at {self.focused()}")

    def label(self, within=None):
        """The focused control's name (see FOCUSED), and whether it lies in within."""
        kind, name, inside = self.focused(within)
        return (kind if name is None else name), inside

    def goes_round(self, dialog, first, last):
        """Tab from the last control reaches the first, Shift+Tab from the
        first the last, and the focus never leaves the dialog."""
        seen = []
        for _ in range(12):
            self.press(Keys.TAB)
            name, inside = self.label(dialog)
            self.assertTrue(inside, f"Tab left the dialog for {name}")
            seen.append(name)
            if name == first and len(seen) > 1:
                break
        self.assertEqual(seen[-2:], [last, first], seen)
        self.shift_tab()
        self.assertEqual(self.label(dialog), (last, True))

    def test_conversations_and_the_phrase_dialog(self):
        self.page.tab("chat")
        wait_until(lambda: self.page.count(".chat-peer-item") == 2, what="the conversations")
        self.tab_to("entry", "Ann")
        self.press(Keys.ENTER)
        self.page.wait_text("chat-thread-title", lambda t: "Ann" in t, "Ann's conversation")
        self.assertEqual(self.focused()[:2], ["entry", "Ann"])
        self.press(Keys.TAB)
        self.assertEqual(self.focused()[:2], ["entry", "Ben"])
        self.press(Keys.SPACE)
        self.page.wait_text("chat-thread-title", lambda t: "Ben" in t, "Ben's conversation")
        self.page.shots("keyboard-conversation")

        self.page.js("document.getElementById('chat-unlock-btn').focus()")
        self.press(Keys.ENTER)
        wait_until(lambda: self.page.shown("chat-phrase-dialog"), what="the phrase dialog")
        wait_until(lambda: self.focused()[0] == "chat-phrase-input", what="the focus in the dialog")
        self.page.shots("keyboard-phrase-dialog")
        self.goes_round("chat-phrase-dialog", "chat-phrase-input", "chat-phrase-cancel")
        self.press(Keys.ESCAPE)
        wait_until(lambda: not self.page.shown("chat-phrase-dialog"), what="the dialog to close")
        self.assertEqual(self.focused()[0], "chat-unlock-btn")

    def test_the_narrow_layout_takes_the_focus_to_the_thread_and_back(self):
        self.app.resize(*WINDOW_SIZES["minimum"])
        self.addCleanup(self.app.resize, *WINDOW_SIZES["default"])
        self.page.tab("chat")
        if self.page.shown("chat-thread-back"):
            self.page.click("chat-thread-back")
        self.tab_to("entry", "Ann")
        self.press(Keys.ENTER)
        wait_until(lambda: self.focused()[0] == "chat-thread-back", what="the focus on Back")
        self.press(Keys.ENTER)
        wait_until(lambda: self.focused()[:2] == ["entry", "Ann"], what="the focus on Ann again")

    def test_the_send_picker(self):
        self.page.tab("lock")
        self.page.element("vault-encrypt-message").send_keys("for Ann")
        self.page.click("vault-pw-generate")
        self.page.click("vault-lock-preset-quick")
        self.page.click("vault-encrypt-submit")
        self.page.wait_text("vault-encrypt-status", lambda t: t.startswith("Locked!"), "the lock")
        wait_until(lambda: self.page.shown("vault-send-peer-btn"), what="the send button")

        def open_picker():
            self.page.js("document.getElementById('vault-send-peer-btn').focus()")
            self.press(Keys.ENTER)
            wait_until(lambda: self.page.shown("vault-send-peer-modal"), what="the picker")

        open_picker()
        self.assertEqual(self.focused("vault-send-peer-modal"), ["row", "Ann", True])
        self.page.shots("keyboard-send-picker", "vault-send-peer-modal")
        self.goes_round("vault-send-peer-modal", "Ann", "vault-send-peer-cancel")
        self.press(Keys.ESCAPE)
        wait_until(lambda: not self.page.shown("vault-send-peer-modal"), what="the picker to close")
        self.assertEqual(self.focused()[0], "vault-send-peer-btn")

        # A row sends: with the extra seal asked for, sending begins with
        # the seal phrase's prompt, which is cancelled here.
        for key, name in (("Return", "Ann"), ("space", "Ben")):
            with self.subTest(key=name):
                open_picker()
                if not self.page.element("pair-send-seal-check").is_selected():
                    self.page.click("pair-send-seal-check")
                self.page.js("arguments[0].focus()", self.app.driver.find_elements(
                    "css selector", ".pair-send-peer-info")[[n for n, _ in PEERS].index(name)])
                self.press_on_screen(key)
                prompt = self.page.alert()
                self.assertTrue(prompt.text.startswith("Enter a seal phrase"), prompt.text)
                prompt.dismiss()
                done = self.page.alert()
                self.assertEqual(done.text, SEAL_CANCELLED)
                done.accept()


if __name__ == "__main__":
    unittest.main()
