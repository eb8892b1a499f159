"""Two real apps, each with its own data folder, memory keychain and session
bus, against the loopback test relay: pairing by the pasted invite, the
safety number on both sides, chat both ways, vaults sent through the relay
plain and sealed and opened from the inbox, the identity backup restored in a
third app through GTK's own dialogs, and unpairing. Every text that came from
the other device or the relay holds markup, which must reach the page as text.

The steps build on each other and run in order; a later step is skipped when
an earlier one failed. Screenshots of each state go to the artifacts folder.
"""

import json
import os
import subprocess
import sys
import time
import unittest

from selenium.webdriver.common.keys import Keys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from uvo_e2e import UvoApp, enter_path, page_dialog, wait_until  # noqa: E402
from uvo_relay import LoopbackRelay  # noqa: E402

APP = os.environ["UVO_LOOPBACK_APP"]
SIZES = {"default": (1100, 820), "minimum": (520, 560)}
INVITE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "invite")

# Names and labels travel in the invite, at most 32 bytes each.
A_NAME = "<img src=x onerror=__pw=1>"
A_DEVICE = "</code><script>__pw=2</script>"
B_NAME = "Bö & <b>co</b>"
B_DEVICE = "phone"
PROBE = "<img src=x onerror=__pw=3></code><script>__pw=4</script>"
CHAT_PHRASE = "blue heron at dawn"
VAULT_TEXT = "for Bob's eyes"
SEAL_PHRASE = "a second phrase"
BACKUP_PASSPHRASE = "correct horse battery"

# The markup of a probe, had it been parsed; the page itself has neither.
INJECTED = "img[src='x'], script:not([src]), b"


class Step:
    """Marks the steps that passed, so that a later one can require them."""
    passed = set()


class TwoDevicesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.relay = LoopbackRelay()
        cls.relay.start()
        cls.apps = []
        try:
            cls.a = cls.start_app()
            cls.b = cls.start_app()
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for app in cls.apps:
            app.stop()
        cls.relay.stop()

    @classmethod
    def start_app(cls):
        # Every app reports to the tests' accessibility bus, where the file
        # dialogs are watched: one with a bus of its own would announce its
        # own on the X display in place of the tests' one.
        app = UvoApp(binary=APP, own_session_bus=True, file_dialogs=True)
        cls.apps.append(app)
        app.start()
        app.wait_for_page()
        app.own_hex = app.invoke("pairing_own_public_hex")["value"]
        return app

    def require(self, *steps):
        missing = [s for s in steps if s not in Step.passed]
        if missing:
            self.skipTest("needs the step(s) " + ", ".join(missing))

    def passed(self, step):
        Step.passed.add(step)

    # The page

    def js(self, app, script, *args):
        return app.driver.execute_script(script, *args)

    def text(self, app, element_id):
        return self.js(app, "return document.getElementById(arguments[0]).textContent",
                       element_id)

    def wait_text(self, app, element_id, done, what):
        def check():
            text = self.text(app, element_id)
            return text if done(text) else None
        return wait_until(check, what=what)

    def shown(self, app, element_id):
        return app.driver.find_element("id", element_id).is_displayed()

    def click(self, app, element_id):
        element = app.driver.find_element("id", element_id)
        self.js(app, "arguments[0].scrollIntoView({block: 'center'})", element)
        try:
            element.click()
        except Exception:
            app.screenshot("debug-click-" + element_id + ".png")
            print(self.js(app, """const r = arguments[0].getBoundingClientRect();
              const e = document.elementFromPoint(r.x + r.width/2, r.y + r.height/2);
              return [r.x, r.y, r.width, r.height, e && e.outerHTML.slice(0, 300)]""", element))
            raise

    def click_css(self, app, selector, index=0):
        # Through WebDriver, which answers even when the click opens a page
        # dialog (a click from a script waits for the dialog to close).
        element = app.driver.find_elements("css selector", selector)[index]
        self.js(app, "arguments[0].scrollIntoView({block: 'center'})", element)
        element.click()

    def click_first(self, app, selector):
        # Found and clicked in one step of the page, which redraws its lists
        # every few seconds.
        self.assertTrue(self.js(app, """
            const node = document.querySelector(arguments[0]);
            if (node) node.click();
            return !!node;""", selector), selector)

    def type(self, app, element_id, text):
        field = app.driver.find_element("id", element_id)
        field.clear()
        field.send_keys(text)

    def tab(self, app, key):
        app.driver.find_element("css selector", f'[data-app-tab="{key}"]').click()

    def alert(self, app):
        return page_dialog(app.driver)

    def no_markup_ran(self, app):
        self.assertEqual(self.js(app, "return [window.__pw === undefined,"
                                      " document.querySelectorAll(arguments[0]).length]",
                                 INJECTED), [True, 0])

    def shots(self, app, name, element_id=None):
        """Screenshots at the minimum and the default size, the element in view."""
        for size_name, size in reversed(SIZES.items()):
            app.driver.set_window_size(*size)
            if element_id:
                self.js(app, "document.getElementById(arguments[0])"
                             ".scrollIntoView({block: 'start'})", element_id)
            app.run_async("requestAnimationFrame(() => requestAnimationFrame(arguments[0]))")
            app.screenshot(f"two-devices-{name}-{size_name}.png")
        app.driver.set_window_size(*SIZES["default"])

    def peer_entry_ids(self, app):
        return self.js(app, "return [...document.querySelectorAll('.chat-peer-item')]"
                            ".map(e => e.getAttribute('data-peer-id'))")

    def set_phrase_in_dialog(self, app, phrase):
        wait_until(lambda: self.shown(app, "chat-phrase-dialog"), what="the shared-phrase dialog")
        self.type(app, "chat-phrase-input", phrase)
        self.click(app, "chat-phrase-ok")
        self.assertFalse(self.shown(app, "chat-phrase-dialog"))

    # The steps

    def test_1_pairing_by_the_pasted_invite(self):
        a, b = self.a, self.b
        self.tab(a, "pair")
        self.type(a, "pair-show-name", A_NAME)
        self.type(a, "pair-show-device", A_DEVICE)
        self.click(a, "pair-show-btn")
        self.wait_text(a, "pair-qr-status",
                       lambda t: t == "Waiting for the other device to scan this QR...",
                       "the invite on A")
        self.assertTrue(self.shown(a, "pair-qr-box"))
        self.assertTrue(self.js(a, "return !!document.querySelector('#pair-qr-svg svg')"))
        invite = self.text(a, "pair-qr-text")
        self.shots(a, "show-qr", "pair-qr-box")

        self.tab(b, "pair")
        self.type(b, "pair-show-name", B_NAME)
        self.type(b, "pair-show-device", B_DEVICE)
        self.js(b, "document.getElementById('pair-scan-paste').closest('details').open = true")
        self.type(b, "pair-scan-paste", invite)
        self.click(b, "pair-scan-paste-btn")
        wait_until(lambda: self.shown(b, "pair-scan-accept-btn"), what="the preview on B")
        rows = self.js(b, "return [...document.querySelectorAll('#pair-scan-preview"
                          " .pair-preview-row')].map(r => [...r.children].map(c => c.textContent))")
        self.assertEqual([label for label, _ in rows],
                         ["Peer name:", "Peer device:", "Peer public key:", "Addresses:",
                          "Expires:"])
        self.assertEqual(rows[0][1], A_NAME)
        self.assertEqual(rows[1][1], A_DEVICE)
        self.assertEqual(rows[2][1], a.own_hex)
        self.assertRegex(rows[3][1], r"^127\.0\.0\.1:\d+$")
        self.assertEqual(self.text(b, "pair-scan-status"), "Verifying invite...")
        self.shots(b, "invite-preview", "pair-scan-preview")

        # An expired invite is refused and leaves the good preview ready.
        with open(os.path.join(INVITE_DIR, "fixed_invite.txt"), encoding="utf-8") as f:
            expired = f.read().strip()
        self.type(b, "pair-scan-paste", expired)
        self.click(b, "pair-scan-paste-btn")
        status = self.wait_text(b, "pair-scan-status", lambda t: t.startswith("Invite rejected: "),
                                "the expired invite's refusal")
        self.assertRegex(status, r"^Invite rejected: invite expired at 2026-01-01T01:00:00")
        self.assertEqual(self.js(b, "return document.querySelector('#pair-scan-preview code')"
                                    ".textContent"), a.own_hex)
        self.assertTrue(b.driver.find_element("id", "pair-scan-accept-btn").is_enabled())

        self.click(b, "pair-scan-accept-btn")
        self.wait_text(b, "pair-scan-status", lambda t: t.startswith("Paired."), "the pairing on B")
        self.assertEqual(self.text(b, "pair-scan-status"), "Paired. Compare the safety number in "
                         "person, then set your shared chat phrase.")
        self.assertEqual(self.js(b, "return document.querySelector('#pair-scan-result h4')"
                                    ".textContent"), f"Paired with {A_NAME} / {A_DEVICE}")
        self.assertEqual(self.js(b, "return document.querySelector('#pair-scan-result code')"
                                    ".textContent"), a.own_hex)
        self.no_markup_ran(b)
        self.passed("paired")

    def test_2_both_show_the_same_safety_number_and_set_the_phrase(self):
        self.require("paired")
        a, b = self.a, self.b
        # A's Show-QR wait finds B by the name typed there.
        status = self.wait_text(a, "pair-qr-status", lambda t: t.startswith("Paired with "),
                                "A to find B")
        lines = status.split("\n")
        self.assertEqual(lines[0], f"Paired with {B_NAME}!")
        self.assertEqual(lines[2], "Safety number:")
        self.assertEqual(lines[5], f"Compare this number with {B_NAME} in person.")
        self.assertFalse(self.shown(a, "pair-qr-box"))
        b_number = self.js(b, "return document.querySelector('.pair-safety-number').textContent")
        self.assertEqual(lines[3], b_number)
        self.assertRegex(b_number, r"\d")
        for app, name in [(a, B_NAME), (b, A_NAME)]:
            wait_until(lambda: self.shown(app, "chat-phrase-dialog"), what="the phrase dialog")
            self.assertEqual(self.text(app, "chat-phrase-title"), "Shared phrase with " + name)
        self.shots(a, "phrase-dialog")
        self.shots(a, "paired-show-qr", "pair-qr-status")
        self.shots(b, "paired-accept", "pair-scan-result")

        # The dialog trims the phrase.
        self.set_phrase_in_dialog(a, "  " + CHAT_PHRASE + " ")
        self.set_phrase_in_dialog(b, CHAT_PHRASE)
        self.assertEqual(self.text(a, "pair-qr-status"), f"Paired with {B_NAME}. Shared phrase "
                         "saved. Go to Chat to start messaging.")
        self.assertEqual(self.text(b, "pair-scan-status"),
                         "Shared phrase saved. Go to Chat to start messaging.")
        self.no_markup_ran(a)
        self.no_markup_ran(b)
        self.passed("phrase")

    def test_3_chat_both_ways_then_lock_and_open_the_envelope(self):
        self.require("phrase")
        a, b = self.a, self.b
        message = "Hi Bob " + PROBE
        self.tab(a, "chat")
        wait_until(lambda: self.peer_entry_ids(a) == [b.own_hex], what="B in A's list")
        self.click_first(a, ".chat-peer-item")
        wait_until(lambda: self.js(a, "return document.getElementById('chat-input-bar')"
                                      ".classList.contains('chat-input-bar-visible')"),
                   what="A's input bar")
        self.assertEqual(self.text(a, "chat-lock-btn"), "Lock")
        self.type(a, "chat-input", message + Keys.ENTER)
        wait_until(lambda: self.js(a, "return [...document.querySelectorAll('.chat-msg-out"
                                      " .chat-msg-status')].map(e => e.textContent)") == ["✓"],
                   what="A's message sent")
        self.assertEqual(self.js(a, "return document.querySelector('.chat-msg-out"
                                    " .chat-msg-text').textContent"), message)
        preview = self.text(a, "preview-" + b.own_hex)
        self.assertRegex(preview, r"^You: [A-Za-z0-9_-]{36}\.\.\.$")

        # B has not opened the conversation: badges on its entry and the tab.
        self.tab(b, "chat")
        wait_until(lambda: self.text(b, "chat-badge") == "1" and self.shown(b, "chat-badge"),
                   what="B's tab badge")
        self.assertEqual(self.text(b, "badge-" + a.own_hex), "1")
        self.assertRegex(self.text(b, "preview-" + a.own_hex), r"^[A-Za-z0-9_-]{36}\.\.\.$")
        self.assertEqual(self.js(b, "return document.querySelector('.chat-peer-name')"
                                    ".textContent"), A_NAME)
        self.shots(b, "chat-unread")

        self.click_first(b, ".chat-peer-item")
        wait_until(lambda: self.js(b, "return [...document.querySelectorAll('.chat-msg-in"
                                      " .chat-msg-text')].map(e => e.textContent)") == [message],
                   what="A's message on B")
        wait_until(lambda: not self.shown(b, "chat-badge"), what="B's tab badge to go")
        self.type(b, "chat-input", "Hi Ann")
        self.click(b, "chat-send-btn")
        wait_until(lambda: self.js(a, "return [...document.querySelectorAll('.chat-msg-in"
                                      " .chat-msg-text')].map(e => e.textContent)") == ["Hi Ann"],
                   what="B's answer on A")
        self.assertRegex(self.text(b, "preview-" + a.own_hex), r"^You: ")
        self.shots(a, "chat-conversation")

        # Locked, B sees ciphertext; the copied envelope opens in the Open panel.
        self.click(b, "chat-lock-btn")
        self.assertEqual(self.text(b, "chat-lock-btn"), "Unlock")
        self.assertTrue(self.shown(b, "chat-locked-notice"))
        self.assertEqual(self.js(b, "return document.querySelectorAll('.chat-msg-text').length"),
                         0)
        self.assertEqual(self.js(b, "return document.querySelectorAll('.chat-msg-copy').length"),
                         2)
        self.assertEqual(self.js(b, "return document.querySelector('.chat-peer-locked')"
                                    ".textContent"), "🔒 locked")
        self.shots(b, "chat-locked")
        self.click_css(b, ".chat-msg-in .chat-msg-copy")
        wait_until(lambda: self.js(b, "return document.querySelector('.chat-msg-in"
                                      " .chat-msg-copy').textContent") == "Copied",
                   what="the envelope copied")
        self.tab(b, "open")
        field = b.driver.find_element("id", "vault-decrypt-input")
        field.clear()
        field.send_keys(Keys.CONTROL, "v")
        pasted = wait_until(lambda: field.get_property("value"), what="the pasted envelope")
        envelope = json.loads(pasted)
        self.assertEqual(envelope["ids"], sorted([a.own_hex, b.own_hex]))
        # The Open panel does not trim the phrase.
        for phrase, status in [(CHAT_PHRASE + " ", None), (CHAT_PHRASE, "Chat message decrypted")]:
            self.type(b, "vault-decrypt-password", phrase)
            self.js(b, "document.getElementById('vault-decrypt-status').textContent = ''")
            self.click(b, "vault-decrypt-submit")
            shown = self.wait_text(b, "vault-decrypt-status",
                                   lambda t: t not in ("", "Decrypting..."), "the opened envelope")
            if status:
                self.assertEqual(shown, status)
            else:
                self.assertNotEqual(shown, "Chat message decrypted")
        self.assertEqual(self.text(b, "vault-decrypt-result-text"), message)
        self.assertNotEqual(self.text(b, "vault-decrypt-result-meta"), "")
        self.shots(b, "open-chat-envelope", "vault-decrypt-result")
        self.no_markup_ran(a)
        self.no_markup_ran(b)
        self.passed("chat")

    def lock_a_vault(self, app, message, phrase):
        self.tab(app, "lock")
        self.type(app, "vault-encrypt-message", message)
        self.type(app, "vault-encrypt-password", phrase)
        self.click(app, "vault-lock-preset-quick")
        self.click(app, "vault-encrypt-submit")
        self.wait_text(app, "vault-encrypt-status", lambda t: t.startswith("Locked!"), "the lock")

    def send_to_b(self, sealed):
        a = self.a
        # A cancelled seal leaves the picker open.
        if not self.shown(a, "vault-send-peer-modal"):
            self.click(a, "vault-send-peer-btn")
            wait_until(lambda: self.shown(a, "vault-send-peer-modal"), what="the peer picker")
        checkbox = a.driver.find_element("id", "pair-send-seal-check")
        if checkbox.is_selected() != sealed:
            checkbox.click()
        self.click_css(a, ".pair-send-peer-info")

    def inbox_rows(self, app):
        self.click(app, "pair-relay-inbox-btn")
        wait_until(lambda: self.text(app, "pair-relay-inbox-btn") == "Check relay inbox",
                   what="the inbox check")
        return self.js(app, "return [...document.querySelectorAll('.pair-inbox-row')].map(r =>"
                            " [r.querySelector('.pair-inbox-from').textContent,"
                            " r.querySelector('.pair-inbox-time').textContent])")

    def open_in_open_panel(self, app, phrase):
        self.type(app, "vault-decrypt-password", phrase)
        self.js(app, "document.getElementById('vault-decrypt-status').textContent = ''")
        self.click(app, "vault-decrypt-submit")
        return self.wait_text(app, "vault-decrypt-status", lambda t: t not in ("", "Decrypting..."),
                              "the opened vault")

    def test_4_vaults_through_the_relay_plain_and_sealed(self):
        self.require("paired")
        a, b = self.a, self.b
        vault_phrase = "Vault-Phrase-42!"
        self.lock_a_vault(a, VAULT_TEXT, vault_phrase)
        wait_until(lambda: self.shown(a, "vault-send-peer-btn"), what="the send button")

        self.send_to_b(sealed=False)
        offer = self.alert(a)
        self.assertRegex(offer.text, r"^Direct send failed: .+\n\nTry sending via relay instead\?$")
        offer.accept()
        sent = self.alert(a)
        self.assertEqual(sent.text, f"Sent via relay to {B_NAME}.")
        sent.accept()
        # Outside texts in the file name, the note and the payload.
        delivered = a.invoke("relay_send_to_peer", {
            "peerId": b.own_hex, "vaultBytes": list(PROBE.encode()),
            "filename": "<img src=x onerror=__pw=5>.json", "note": PROBE})
        self.assertTrue(delivered["ok"], delivered)

        # The inbox lists both, acknowledges both at once, and keeps the rows.
        self.tab(b, "pair")
        rows = self.inbox_rows(b)
        self.assertEqual([r[0] for r in rows], ["From: " + a.own_hex[:16] + "..."] * 2)
        self.assertTrue(all(r[1] for r in rows), rows)
        wait_until(lambda: self.relay.mailbox(b.own_hex) == [], what="the relay to drop both")
        self.shots(b, "inbox", "pair-relay-inbox-list")
        self.click_css(b, ".pair-inbox-row button", 1)
        wait_until(lambda: self.shown(b, "app-panel-open"), what="the Open panel")
        self.assertEqual(b.driver.find_element("id", "vault-decrypt-input").get_property("value"),
                         PROBE)
        self.no_markup_ran(b)
        self.tab(b, "pair")
        self.click_css(b, ".pair-inbox-row button")
        wait_until(lambda: self.shown(b, "app-panel-open"), what="the Open panel")
        self.assertEqual(self.open_in_open_panel(b, vault_phrase), "Decrypted successfully")
        self.assertEqual(self.text(b, "vault-decrypt-result-text"), VAULT_TEXT)

        # Sealed: a cancelled seal prompt sends nothing.
        self.send_to_b(sealed=True)
        prompt = self.alert(a)
        self.assertTrue(prompt.text.startswith("Enter a seal phrase for extra protection."))
        prompt.dismiss()
        cancelled = self.alert(a)
        self.assertEqual(cancelled.text, "Seal cancelled — message not sent.")
        cancelled.accept()
        self.assertEqual(self.relay.mailbox(b.own_hex), [])
        self.send_to_b(sealed=True)
        prompt = self.alert(a)
        prompt.send_keys(SEAL_PHRASE)
        prompt.accept()
        self.alert(a).accept()  # the direct send failed: via the relay then
        sent = self.alert(a)
        self.assertEqual(sent.text, f"Sent via relay to {B_NAME} (sealed).")
        sent.accept()
        self.assertEqual(len(self.relay.mailbox(b.own_hex)), 1)

        self.tab(b, "pair")
        self.assertEqual(len(self.inbox_rows(b)), 1)
        self.js(b, "document.getElementById('vault-decrypt-input').value = 'kept'")
        # A cancelled unseal prompt leaves the Open panel as it was.
        self.click_css(b, ".pair-inbox-row button")
        unseal = self.alert(b)
        self.assertTrue(unseal.text.startswith("This message has an extra seal."))
        unseal.dismiss()
        self.assertTrue(self.shown(b, "app-panel-pair"))
        self.assertEqual(b.driver.find_element("id", "vault-decrypt-input").get_property("value"),
                         "kept")
        self.click_css(b, ".pair-inbox-row button")
        unseal = self.alert(b)
        unseal.send_keys(SEAL_PHRASE)
        unseal.accept()
        wait_until(lambda: self.shown(b, "app-panel-open"), what="the Open panel")
        self.assertEqual(self.open_in_open_panel(b, vault_phrase), "Decrypted successfully")
        self.assertEqual(self.text(b, "vault-decrypt-result-text"), VAULT_TEXT)
        self.shots(b, "open-sealed-vault", "vault-decrypt-result")

        # An error text from the relay is quoted as text.
        self.relay.control({"fault": "error", "code": "busy", "msg": PROBE})
        try:
            self.tab(b, "pair")
            self.assertEqual(self.inbox_rows(b), [])
            hint = self.text(b, "pair-relay-inbox-list")
            self.assertTrue(hint.startswith("Relay unreachable: ") and PROBE in hint, hint)
        finally:
            self.relay.behave()
        self.no_markup_ran(a)
        self.no_markup_ran(b)
        self.passed("vaults")

    def test_5_backup_saved_and_restored_in_a_third_app(self):
        self.require("paired")
        a, b = self.a, self.b
        self.tab(a, "pair")
        wait_until(lambda: self.shown(a, "identity-risk-banner"), what="A's banner")
        self.assertEqual(self.text(a, "identity-risk-peer-count"), "1")
        self.shots(a, "banner")
        self.click(a, "identity-risk-banner-cta")
        wait_until(lambda: self.js(a, "return document.activeElement.id")
                   == "backup-export-passphrase", what="the export panel's field")
        self.type(a, "backup-export-passphrase", BACKUP_PASSPHRASE)
        self.type(a, "backup-export-passphrase-confirm", BACKUP_PASSPHRASE)
        self.click(a, "backup-export-go-btn")
        target = os.path.join(a.root, "identity backup.json")
        enter_path("Save vault file", "ctrl+a", target, "Save")
        self.wait_text(a, "backup-export-status", lambda t: t.startswith("Backup saved to "),
                       "the saved backup")
        wait_until(lambda: not self.shown(a, "identity-risk-banner"), what="the banner to go")
        self.assertTrue(self.text(a, "identity-backup-status-text").startswith("Last backup: "))
        self.shots(a, "backup-saved", "identity-backup-section")

        c = self.start_app()
        self.tab(c, "pair")
        self.wait_text(c, "identity-backup-status-text", lambda t: t != "Checking backup status…",
                       "C's backup status")
        self.click(c, "backup-import-btn")
        self.click(c, "backup-import-pick-btn")
        enter_path("Open a vault", "ctrl+l", target, "Open")
        self.wait_text(c, "backup-import-filename", lambda t: t == "Loaded: identity backup.json",
                       "the picked backup")
        self.type(c, "backup-import-passphrase", BACKUP_PASSPHRASE)
        self.click(c, "backup-import-go-btn")
        status = self.wait_text(c, "backup-import-status", lambda t: t.startswith("Restore"),
                                "the restore")
        self.assertEqual(status, f"Restored. You are now {A_NAME} ({A_DEVICE}) · fingerprint "
                                 f"{a.own_hex[:16]} · 1 peer(s) merged from backup. "
                                 "Reload the app to see your peers.")
        self.shots(c, "backup-restored", "identity-backup-section")
        # C is A now, paired with B.
        self.assertEqual(c.invoke("pairing_own_public_hex")["value"], a.own_hex)
        self.assertEqual([(p["id"], p["peer_name"], p["peer_device"])
                          for p in c.invoke("pairing_peers_list")["value"]],
                         [(b.own_hex, B_NAME, B_DEVICE)])
        self.no_markup_ran(a)
        self.no_markup_ran(c)

    def test_6_unpairing_the_last_peer(self):
        self.require("paired")
        a = self.a
        if not self.shown(a, "vault-send-peer-btn"):
            self.lock_a_vault(a, VAULT_TEXT, "Vault-Phrase-42!")
        wait_until(lambda: self.shown(a, "vault-send-peer-btn"), what="the send button")
        self.click(a, "vault-send-peer-btn")
        wait_until(lambda: self.shown(a, "vault-send-peer-modal"), what="the peer picker")
        self.shots(a, "send-picker", "vault-send-peer-modal")
        self.click_css(a, ".pair-unpair-btn")
        question = self.alert(a)
        self.assertEqual(question.text, f"Unpair {B_NAME} / {B_DEVICE}? This cannot be undone.")
        question.accept()
        wait_until(lambda: not self.shown(a, "vault-send-peer-modal"), what="the picker to close")
        self.assertFalse(self.shown(a, "vault-send-peer-btn"))
        self.assertEqual(a.invoke("pairing_peers_list")["value"], [])
        self.tab(a, "chat")
        wait_until(lambda: self.js(a, "return document.querySelector('.chat-peers-empty') !== null"),
                   what="A's empty conversation list")
        self.no_markup_ran(a)


if __name__ == "__main__":
    unittest.main()
