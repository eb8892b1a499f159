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
import sys
import unittest

from selenium.webdriver.common.keys import Keys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from uvo_e2e import enter_path, wait_until  # noqa: E402
from uvo_relay import TwoDevicesTestCase  # noqa: E402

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


class TwoDevicesTest(TwoDevicesTestCase):
    def require(self, *steps):
        missing = [s for s in steps if s not in Step.passed]
        if missing:
            self.skipTest("needs the step(s) " + ", ".join(missing))

    def passed(self, step):
        Step.passed.add(step)

    # The page

    def click_first(self, app, selector):
        self.assertTrue(app.page.click_first(selector), selector)

    def no_markup_ran(self, app):
        self.assertEqual(app.page.js("return [window.__pw === undefined,"
                                     " document.querySelectorAll(arguments[0]).length]",
                                     INJECTED), [True, 0])

    def peer_entry_ids(self, app):
        return app.page.js("return [...document.querySelectorAll('.chat-peer-item')]"
                           ".map(e => e.getAttribute('data-peer-id'))")

    def set_phrase_in_dialog(self, app, phrase):
        wait_until(lambda: app.page.shown("chat-phrase-dialog"), what="the shared-phrase dialog")
        app.page.type("chat-phrase-input", phrase)
        app.page.click("chat-phrase-ok")
        self.assertFalse(app.page.shown("chat-phrase-dialog"))

    # The steps

    def test_1_pairing_by_the_pasted_invite(self):
        a, b = self.a, self.b
        a.page.tab("pair")
        a.page.type("pair-show-name", A_NAME)
        a.page.type("pair-show-device", A_DEVICE)
        a.page.click("pair-show-btn")
        a.page.wait_text("pair-qr-status",
                         lambda t: t == "Waiting for the other device to scan this QR...",
                         "the invite on A")
        self.assertTrue(a.page.shown("pair-qr-box"))
        self.assertTrue(a.page.js("return !!document.querySelector('#pair-qr-svg svg')"))
        invite = a.page.text("pair-qr-text")
        a.page.shots("two-devices-show-qr", "pair-qr-box")

        b.page.tab("pair")
        b.page.type("pair-show-name", B_NAME)
        b.page.type("pair-show-device", B_DEVICE)
        b.page.js("document.getElementById('pair-scan-paste').closest('details').open = true")
        b.page.type("pair-scan-paste", invite)
        b.page.click("pair-scan-paste-btn")
        wait_until(lambda: b.page.shown("pair-scan-accept-btn"), what="the preview on B")
        rows = b.page.js("return [...document.querySelectorAll('#pair-scan-preview"
                         " .pair-preview-row')].map(r => [...r.children].map(c => c.textContent))")
        self.assertEqual([label for label, _ in rows],
                         ["Peer name:", "Peer device:", "Peer public key:", "Addresses:",
                          "Expires:"])
        self.assertEqual(rows[0][1], A_NAME)
        self.assertEqual(rows[1][1], A_DEVICE)
        self.assertEqual(rows[2][1], a.own_hex)
        self.assertRegex(rows[3][1], r"^127\.0\.0\.1:\d+$")
        self.assertEqual(b.page.text("pair-scan-status"), "Verifying invite...")
        b.page.shots("two-devices-invite-preview", "pair-scan-preview")

        # An expired invite is refused and leaves the good preview ready.
        with open(os.path.join(INVITE_DIR, "fixed_invite.txt"), encoding="utf-8") as f:
            expired = f.read().strip()
        b.page.type("pair-scan-paste", expired)
        b.page.click("pair-scan-paste-btn")
        status = b.page.wait_text("pair-scan-status", lambda t: t.startswith("Invite rejected: "),
                                  "the expired invite's refusal")
        self.assertRegex(status, r"^Invite rejected: invite expired at 2026-01-01T01:00:00")
        self.assertEqual(b.page.js("return document.querySelector('#pair-scan-preview code')"
                                   ".textContent"), a.own_hex)
        self.assertTrue(b.page.element("pair-scan-accept-btn").is_enabled())

        b.page.click("pair-scan-accept-btn")
        b.page.wait_text("pair-scan-status", lambda t: t.startswith("Paired."), "the pairing on B")
        self.assertEqual(b.page.text("pair-scan-status"), "Paired. Compare the safety number in "
                         "person, then set your shared chat phrase.")
        self.assertEqual(b.page.js("return document.querySelector('#pair-scan-result h4')"
                                   ".textContent"), f"Paired with {A_NAME} / {A_DEVICE}")
        self.assertEqual(b.page.js("return document.querySelector('#pair-scan-result code')"
                                   ".textContent"), a.own_hex)
        self.no_markup_ran(b)
        self.passed("paired")

    def test_2_both_show_the_same_safety_number_and_set_the_phrase(self):
        self.require("paired")
        a, b = self.a, self.b
        # A's Show-QR wait finds B by the name typed there.
        status = a.page.wait_text("pair-qr-status", lambda t: t.startswith("Paired with "),
                                  "A to find B")
        lines = status.split("\n")
        self.assertEqual(lines[0], f"Paired with {B_NAME}!")
        self.assertEqual(lines[2], "Safety number:")
        self.assertEqual(lines[5], f"Compare this number with {B_NAME} in person.")
        self.assertFalse(a.page.shown("pair-qr-box"))
        b_number = b.page.js("return document.querySelector('.pair-safety-number').textContent")
        self.assertEqual(lines[3], b_number)
        self.assertRegex(b_number, r"\d")
        for app, name in [(a, B_NAME), (b, A_NAME)]:
            wait_until(lambda: app.page.shown("chat-phrase-dialog"), what="the phrase dialog")
            self.assertEqual(app.page.text("chat-phrase-title"), "Shared phrase with " + name)
        a.page.shots("two-devices-phrase-dialog")
        a.page.shots("two-devices-paired-show-qr", "pair-qr-status")
        b.page.shots("two-devices-paired-accept", "pair-scan-result")

        # The dialog trims the phrase.
        self.set_phrase_in_dialog(a, "  " + CHAT_PHRASE + " ")
        self.set_phrase_in_dialog(b, CHAT_PHRASE)
        self.assertEqual(a.page.text("pair-qr-status"), f"Paired with {B_NAME}. Shared phrase "
                         "saved. Go to Chat to start messaging.")
        self.assertEqual(b.page.text("pair-scan-status"),
                         "Shared phrase saved. Go to Chat to start messaging.")
        self.no_markup_ran(a)
        self.no_markup_ran(b)
        self.passed("phrase")

    def test_3_chat_both_ways_then_lock_and_open_the_envelope(self):
        self.require("phrase")
        a, b = self.a, self.b
        message = "Hi Bob " + PROBE
        a.page.tab("chat")
        wait_until(lambda: self.peer_entry_ids(a) == [b.own_hex], what="B in A's list")
        self.click_first(a, ".chat-peer-item")
        wait_until(lambda: a.page.js("return document.getElementById('chat-input-bar')"
                                     ".classList.contains('chat-input-bar-visible')"),
                   what="A's input bar")
        self.assertEqual(a.page.text("chat-lock-btn"), "Lock")
        a.page.type("chat-input", message + Keys.ENTER)
        wait_until(lambda: a.page.js("return [...document.querySelectorAll('.chat-msg-out"
                                     " .chat-msg-status')].map(e => e.textContent)") == ["✓"],
                   what="A's message sent")
        self.assertEqual(a.page.js("return document.querySelector('.chat-msg-out"
                                   " .chat-msg-text').textContent"), message)
        preview = a.page.text("preview-" + b.own_hex)
        self.assertRegex(preview, r"^You: [A-Za-z0-9_-]{36}\.\.\.$")

        # B has not opened the conversation: badges on its entry and the tab.
        b.page.tab("chat")
        wait_until(lambda: b.page.text("chat-badge") == "1" and b.page.shown("chat-badge"),
                   what="B's tab badge")
        self.assertEqual(b.page.text("badge-" + a.own_hex), "1")
        self.assertRegex(b.page.text("preview-" + a.own_hex), r"^[A-Za-z0-9_-]{36}\.\.\.$")
        self.assertEqual(b.page.js("return document.querySelector('.chat-peer-name')"
                                   ".textContent"), A_NAME)
        b.page.shots("two-devices-chat-unread")

        self.click_first(b, ".chat-peer-item")
        wait_until(lambda: b.page.js("return [...document.querySelectorAll('.chat-msg-in"
                                     " .chat-msg-text')].map(e => e.textContent)") == [message],
                   what="A's message on B")
        wait_until(lambda: not b.page.shown("chat-badge"), what="B's tab badge to go")
        b.page.type("chat-input", "Hi Ann")
        b.page.click("chat-send-btn")
        wait_until(lambda: a.page.js("return [...document.querySelectorAll('.chat-msg-in"
                                     " .chat-msg-text')].map(e => e.textContent)") == ["Hi Ann"],
                   what="B's answer on A")
        self.assertRegex(b.page.text("preview-" + a.own_hex), r"^You: ")
        a.page.shots("two-devices-chat-conversation")

        # Locked, B sees ciphertext; the copied envelope opens in the Open panel.
        b.page.click("chat-lock-btn")
        self.assertEqual(b.page.text("chat-lock-btn"), "Unlock")
        self.assertTrue(b.page.shown("chat-locked-notice"))
        self.assertEqual(b.page.js("return document.querySelectorAll('.chat-msg-text').length"),
                         0)
        self.assertEqual(b.page.js("return document.querySelectorAll('.chat-msg-copy').length"),
                         2)
        self.assertEqual(b.page.js("return document.querySelector('.chat-peer-locked')"
                                   ".textContent"), "🔒 locked")
        b.page.shots("two-devices-chat-locked")
        b.page.click_css(".chat-msg-in .chat-msg-copy")
        wait_until(lambda: b.page.js("return document.querySelector('.chat-msg-in"
                                     " .chat-msg-copy').textContent") == "Copied",
                   what="the envelope copied")
        b.page.tab("open")
        field = b.page.element("vault-decrypt-input")
        field.clear()
        field.send_keys(Keys.CONTROL, "v")
        pasted = wait_until(lambda: field.get_property("value"), what="the pasted envelope")
        envelope = json.loads(pasted)
        self.assertEqual(envelope["ids"], sorted([a.own_hex, b.own_hex]))
        # The Open panel does not trim the phrase.
        for phrase, status in [(CHAT_PHRASE + " ", None), (CHAT_PHRASE, "Chat message decrypted")]:
            b.page.type("vault-decrypt-password", phrase)
            b.page.js("document.getElementById('vault-decrypt-status').textContent = ''")
            b.page.click("vault-decrypt-submit")
            shown = b.page.wait_text("vault-decrypt-status",
                                     lambda t: t not in ("", "Decrypting..."),
                                     "the opened envelope")
            if status:
                self.assertEqual(shown, status)
            else:
                self.assertNotEqual(shown, "Chat message decrypted")
        self.assertEqual(b.page.text("vault-decrypt-result-text"), message)
        self.assertNotEqual(b.page.text("vault-decrypt-result-meta"), "")
        b.page.shots("two-devices-open-chat-envelope", "vault-decrypt-result")
        self.no_markup_ran(a)
        self.no_markup_ran(b)
        self.passed("chat")

    def lock_a_vault(self, app, message, phrase):
        app.page.tab("lock")
        app.page.type("vault-encrypt-message", message)
        app.page.type("vault-encrypt-password", phrase)
        app.page.click("vault-lock-preset-quick")
        app.page.click("vault-encrypt-submit")
        app.page.wait_text("vault-encrypt-status", lambda t: t.startswith("Locked!"), "the lock")

    def send_to_b(self, sealed):
        a = self.a
        # A cancelled seal leaves the picker open.
        if not a.page.shown("vault-send-peer-modal"):
            a.page.click("vault-send-peer-btn")
            wait_until(lambda: a.page.shown("vault-send-peer-modal"), what="the peer picker")
        checkbox = a.page.element("pair-send-seal-check")
        if checkbox.is_selected() != sealed:
            checkbox.click()
        a.page.click_css(".pair-send-peer-info")

    def inbox_rows(self, app):
        return app.page.inbox_rows()

    def open_in_open_panel(self, app, phrase):
        app.page.type("vault-decrypt-password", phrase)
        app.page.js("document.getElementById('vault-decrypt-status').textContent = ''")
        app.page.click("vault-decrypt-submit")
        return app.page.wait_text("vault-decrypt-status", lambda t: t not in ("", "Decrypting..."),
                                  "the opened vault")

    def test_4_vaults_through_the_relay_plain_and_sealed(self):
        self.require("paired")
        a, b = self.a, self.b
        vault_phrase = "Vault-Phrase-42!"
        self.lock_a_vault(a, VAULT_TEXT, vault_phrase)
        wait_until(lambda: a.page.shown("vault-send-peer-btn"), what="the send button")

        self.send_to_b(sealed=False)
        offer = a.page.alert()
        self.assertRegex(offer.text, r"^Direct send failed: .+\n\nTry sending via relay instead\?$")
        offer.accept()
        sent = a.page.alert()
        self.assertEqual(sent.text, f"Sent via relay to {B_NAME}.")
        sent.accept()
        # Outside texts in the file name, the note and the payload.
        delivered = a.invoke("relay_send_to_peer", {
            "peerId": b.own_hex, "vaultBytes": list(PROBE.encode()),
            "filename": "<img src=x onerror=__pw=5>.json", "note": PROBE})
        self.assertTrue(delivered["ok"], delivered)

        # The inbox lists both; the relay keeps each until it is opened.
        b.page.tab("pair")
        rows = self.inbox_rows(b)
        self.assertEqual([r[0] for r in rows], ["From: " + a.own_hex[:16] + "..."] * 2)
        self.assertTrue(all(r[1] for r in rows), rows)
        self.assertEqual(len(self.relay.mailbox(b.own_hex)), 2)
        b.page.shots("two-devices-inbox", "pair-relay-inbox-list")
        b.page.click_css(".pair-inbox-row button", 1)
        wait_until(lambda: b.page.shown("app-panel-open"), what="the Open panel")
        self.assertEqual(b.page.element("vault-decrypt-input").get_property("value"),
                         PROBE)
        self.no_markup_ran(b)
        b.page.tab("pair")
        b.page.click_css(".pair-inbox-row button")
        wait_until(lambda: b.page.shown("app-panel-open"), what="the Open panel")
        self.assertEqual(self.open_in_open_panel(b, vault_phrase), "Decrypted successfully")
        self.assertEqual(b.page.text("vault-decrypt-result-text"), VAULT_TEXT)
        wait_until(lambda: self.relay.mailbox(b.own_hex) == [], what="the relay to drop both")

        # Sealed: a cancelled seal prompt sends nothing.
        self.send_to_b(sealed=True)
        prompt = a.page.alert()
        self.assertTrue(prompt.text.startswith("Enter a seal phrase for extra protection."))
        prompt.dismiss()
        cancelled = a.page.alert()
        self.assertEqual(cancelled.text, "Seal cancelled — message not sent.")
        cancelled.accept()
        self.assertEqual(self.relay.mailbox(b.own_hex), [])
        self.send_to_b(sealed=True)
        prompt = a.page.alert()
        prompt.send_keys(SEAL_PHRASE)
        prompt.accept()
        a.page.alert().accept()  # the direct send failed: via the relay then
        sent = a.page.alert()
        self.assertEqual(sent.text, f"Sent via relay to {B_NAME} (sealed).")
        sent.accept()
        self.assertEqual(len(self.relay.mailbox(b.own_hex)), 1)

        b.page.tab("pair")
        self.assertEqual(len(self.inbox_rows(b)), 1)
        b.page.js("document.getElementById('vault-decrypt-input').value = 'kept'")
        # A cancelled unseal prompt leaves the Open panel as it was.
        b.page.click_css(".pair-inbox-row button")
        unseal = b.page.alert()
        self.assertTrue(unseal.text.startswith("This message has an extra seal."))
        unseal.dismiss()
        self.assertTrue(b.page.shown("app-panel-pair"))
        self.assertEqual(b.page.element("vault-decrypt-input").get_property("value"),
                         "kept")
        b.page.click_css(".pair-inbox-row button")
        unseal = b.page.alert()
        unseal.send_keys(SEAL_PHRASE)
        unseal.accept()
        wait_until(lambda: b.page.shown("app-panel-open"), what="the Open panel")
        self.assertEqual(self.open_in_open_panel(b, vault_phrase), "Decrypted successfully")
        self.assertEqual(b.page.text("vault-decrypt-result-text"), VAULT_TEXT)
        b.page.shots("two-devices-open-sealed-vault", "vault-decrypt-result")

        # An error text from the relay is quoted as text.
        self.relay.control({"fault": "error", "code": "busy", "msg": PROBE})
        try:
            b.page.tab("pair")
            self.assertEqual(self.inbox_rows(b), [])
            hint = b.page.text("pair-relay-inbox-list")
            self.assertTrue(hint.startswith("Relay unreachable: ") and PROBE in hint, hint)
        finally:
            self.relay.behave()
        self.no_markup_ran(a)
        self.no_markup_ran(b)
        self.passed("vaults")

    def test_5_backup_saved_and_restored_in_a_third_app(self):
        self.require("paired")
        a, b = self.a, self.b
        a.page.tab("pair")
        wait_until(lambda: a.page.shown("identity-risk-banner"), what="A's banner")
        self.assertEqual(a.page.text("identity-risk-peer-count"), "1")
        a.page.shots("two-devices-banner")
        a.page.click("identity-risk-banner-cta")
        wait_until(lambda: a.page.js("return document.activeElement.id")
                   == "backup-export-passphrase", what="the export panel's field")
        a.page.type("backup-export-passphrase", BACKUP_PASSPHRASE)
        a.page.type("backup-export-passphrase-confirm", BACKUP_PASSPHRASE)
        a.page.click("backup-export-go-btn")
        target = os.path.join(a.root, "identity backup.json")
        enter_path("Save vault file", "ctrl+a", target, "Save")
        a.page.wait_text("backup-export-status", lambda t: t.startswith("Backup saved to "),
                         "the saved backup")
        wait_until(lambda: not a.page.shown("identity-risk-banner"), what="the banner to go")
        self.assertTrue(a.page.text("identity-backup-status-text").startswith("Last backup: "))
        a.page.shots("two-devices-backup-saved", "identity-backup-section")

        c = self.start_app()
        c.page.tab("pair")
        c.page.wait_text("identity-backup-status-text", lambda t: t != "Checking backup status…",
                         "C's backup status")
        c.page.click("backup-import-btn")
        c.page.click("backup-import-pick-btn")
        enter_path("Open a vault", "ctrl+l", target, "Open")
        c.page.wait_text("backup-import-filename", lambda t: t == "Loaded: identity backup.json",
                         "the picked backup")
        c.page.type("backup-import-passphrase", BACKUP_PASSPHRASE)
        c.page.click("backup-import-go-btn")
        status = c.page.wait_text("backup-import-status", lambda t: t.startswith("Restore"),
                                  "the restore")
        self.assertEqual(status, f"Restored. You are now {A_NAME} ({A_DEVICE}) · fingerprint "
                                 f"{a.own_hex[:16]} · 1 peer(s) merged from backup. "
                                 "Reload the app to see your peers.")
        c.page.shots("two-devices-backup-restored", "identity-backup-section")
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
        if not a.page.shown("vault-send-peer-btn"):
            self.lock_a_vault(a, VAULT_TEXT, "Vault-Phrase-42!")
        wait_until(lambda: a.page.shown("vault-send-peer-btn"), what="the send button")
        a.page.click("vault-send-peer-btn")
        wait_until(lambda: a.page.shown("vault-send-peer-modal"), what="the peer picker")
        a.page.shots("two-devices-send-picker", "vault-send-peer-modal")
        a.page.click_css(".pair-unpair-btn")
        question = a.page.alert()
        self.assertEqual(question.text, f"Unpair {B_NAME} / {B_DEVICE}? This cannot be undone.")
        question.accept()
        wait_until(lambda: not a.page.shown("vault-send-peer-modal"), what="the picker to close")
        self.assertFalse(a.page.shown("vault-send-peer-btn"))
        self.assertEqual(a.invoke("pairing_peers_list")["value"], [])
        a.page.tab("chat")
        wait_until(lambda: a.page.js("return document.querySelector('.chat-peers-empty') !== null"),
                   what="A's empty conversation list")
        self.no_markup_ran(a)


if __name__ == "__main__":
    unittest.main()
