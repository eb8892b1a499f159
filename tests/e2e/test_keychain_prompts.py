"""The keyring's unlock prompt in the real window: a GNOME keyring on the
test's own bus with its login keyring locked, and GNOME's own prompter,
which shows the keyring's prompts on the test's X display.

- A user who presses Escape on the prompt at the first launch sees none
  after it while the chat poll runs three times, each failing with the
  keyring locked; the page says so once, and its Unlock keyring button asks
  again: the password typed there lets the device make its identity.
- A prompt that nobody answers stays open, once the app stopped waiting for
  it and once the window was closed: the keyring is the same live process,
  and it works once the user answers the prompt.

After each case the keychain holds exactly the identity item, holding the
secret of the key that peers.json names.
"""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "support"))
from keychain_bus import (KeychainWindowTest, app_process, close_window,  # noqa: E402
                          start_gnome_keyring, start_prompter)
from keychain_items import identity_fault, keyring_pid, lock_login, login_locked  # noqa: E402
from uvo_e2e import (APP_IDENTIFIER, answer_dialog, has_ended, visible_windows,  # noqa: E402
                     wait_until, wait_window)

PASSWORD = "login password"
PROMPT_TITLE = "^Unlock Login Keyring$"
LOCKED = "the keyring is locked"
# The chat poll runs every 8 s and the peer list every 5 s, the page's only
# timers that repeat: three polls show what any longer wait would.
POLLS = 3


class Prompts:
    """The keyring's prompt windows as they come up on the display."""

    def __init__(self):
        self.shown = 0
        self._open = set()

    def new(self):
        """The prompt windows that came up since the last look."""
        now = set(visible_windows(PROMPT_TITLE))
        fresh = sorted(now - self._open)
        self._open = now
        self.shown += len(fresh)
        return fresh

    def next(self):
        return wait_until(lambda: (self.new() or [None])[0], interval=0.1,
                          what="the keyring's prompt")

    def still_open(self, window):
        return window in visible_windows(PROMPT_TITLE)


def answer(window, password):
    answer_dialog("Return", text=password, window=window)


def escape(window):
    answer_dialog("Escape", window=window)


class KeyringPromptTest(KeychainWindowTest):
    def setUp(self):
        super().setUp()
        self.keyring = start_gnome_keyring(self.bus, PASSWORD)
        lock_login(self.bus.address)
        start_prompter(self.bus)
        self.prompts = Prompts()

    def assert_keyring_lives(self):
        self.assertIsNone(self.keyring.poll(), "the keyring ended")
        self.assertEqual(keyring_pid(self.bus.address), self.keyring.pid)

    def assert_identity_alone(self, app):
        self.assertEqual(identity_fault(APP_IDENTIFIER, os.path.join(app.data_dir, "peers.json"),
                                        self.bus.address), "")

    def unlock(self, window):
        answer(window, PASSWORD)
        wait_until(lambda: self.keyring.poll() is not None or not login_locked(self.bus.address),
                   what="the login keyring to unlock")
        self.assert_keyring_lives()

    def next_poll_failure(self, app):
        """The failure of the chat poll's next run, with Escape pressed on
        every prompt that comes up meanwhile."""
        app.page.js("window._lastRelayErr = ''")

        def failed():
            for window in self.prompts.new():
                escape(window)
            return app.page.js("return window._lastRelayErr")
        return wait_until(failed, interval=0.1, what="the chat poll's next run")

    def test_escape_on_every_prompt_leaves_one_notice_and_the_unlock_button(self):
        app = self.launch()
        # The chat screen asks for the own key at load: it makes the identity.
        escape(self.prompts.next())
        for run in range(POLLS):
            with self.subTest(poll=run):
                failure = self.next_poll_failure(app)
                self.assertTrue(failure.endswith(LOCKED), failure)
        self.assertEqual(self.prompts.shown, 1, "prompts: the first and none after its Escape")
        self.assertTrue(app.page.shown("keyring-notice"))
        app.page.shots("keyring-notice", "keyring-notice")
        self.assertIsNone(self.stored_identity(app), "no identity without its secret")

        app.page.click("keyring-unlock-btn")
        self.unlock(self.prompts.next())
        wait_until(lambda: not app.page.shown("keyring-notice"), what="the notice to go")
        wait_until(lambda: self.stored_identity(app), what="the identity")
        self.assert_identity_alone(app)

    def test_a_prompt_that_nobody_answers_stays_open_and_the_keyring_lives(self):
        app = self.launch("--keychain-prompt-wait", "2")
        waited_on = self.prompts.next()
        # The own key's call gives up on the prompt; the poll behind it then
        # finds the keyring locked without asking.
        failure = wait_until(lambda: app.page.js("return window._lastRelayErr"),
                             what="the app to stop waiting")
        self.assert_keyring_lives()
        self.assertTrue(self.prompts.still_open(waited_on))
        self.assertTrue(failure.endswith(LOCKED), failure)
        self.unlock(waited_on)
        own = app.invoke("pairing_own_public_hex")
        self.assertTrue(own["ok"], own)
        self.assert_identity_alone(app)

        lock_login(self.bus.address)
        app.page.js("window.__UVO__.core.invoke('pairing_own_public_hex'); return null")
        open_at_quit = self.prompts.next()
        pid = app_process(app)
        close_window(wait_window("^UVO$", pid=pid))
        wait_until(lambda: has_ended(pid), what="the app to end")
        self.assert_keyring_lives()
        self.assertTrue(self.prompts.still_open(open_at_quit))
        self.unlock(open_at_quit)
        self.assert_identity_alone(app)


if __name__ == "__main__":
    unittest.main()
