"""A pairing is never completed out of the user's sight: two real apps, A
showing its invites with the Show-QR wait shortened, and B accepting them once
A's wait has ended: the invite of the last run, then one of an earlier run.
Each time A shows the pairing, with B's name and the safety number that B
shows, through the responder's event "pairing://complete". On the way, A
refuses its own invite, and a restore on A, whose identity B now knows, asks
first and names B. Screenshots of each state go to the artifacts folder.
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from uvo_e2e import enter_path, wait_until  # noqa: E402
from uvo_relay import TwoDevicesTestCase  # noqa: E402

A_NAME = "Ann"
A_DEVICE = "laptop"
B_NAME = "Bö & co"
B_DEVICE = "phone"
BACKUP_PASSPHRASE = "correct horse battery"
# Two polls of 100 ms in place of 150 of 2 s.
SHORT_WAIT = "Object.assign(uvoPairingScreen.showQrWait, {pollMs: 100, polls: 2})"


class LatePairingTest(TwoDevicesTestCase):
    def show_qr_until_the_wait_ends(self):
        """The invite of one Show-QR run whose wait has ended."""
        page = self.a.page
        page.click("pair-show-btn")
        page.wait_text("pair-qr-status", lambda t: t == "Timed out waiting. Try again.",
                       "the wait to end")
        self.assertTrue(page.shown("pair-qr-box"))
        return page.text("pair-qr-text")

    def paste_and_accept(self, app, invite):
        page = app.page
        page.js("document.getElementById('pair-scan-paste').closest('details').open = true")
        page.type("pair-scan-paste", invite)
        # An earlier preview stays ready to accept until this one is drawn.
        page.js("document.getElementById('pair-scan-preview').textContent = ''")
        page.click("pair-scan-paste-btn")
        wait_until(lambda: page.count("#pair-scan-preview .pair-preview-row") == 5
                   and page.shown("pair-scan-accept-btn"), what="the preview")
        page.js("document.getElementById('pair-scan-status').textContent = ''")
        page.click("pair-scan-accept-btn")
        return page.wait_text("pair-scan-status",
                              lambda t: t not in ("", "Connecting and running handshake..."),
                              "the pairing's outcome")

    def answer_phrase_dialog(self, app, phrase=None):
        page = app.page
        wait_until(lambda: page.shown("chat-phrase-dialog"), what="the shared-phrase dialog")
        if phrase is None:
            page.click("chat-phrase-cancel")
        else:
            page.type("chat-phrase-input", phrase)
            page.click("chat-phrase-ok")

    def assert_a_shows_the_pairing(self):
        """A shows B's pairing on its Pair panel, with B's safety number."""
        page = self.a.page
        status = page.wait_text("pair-qr-status",
                                lambda t: t.startswith(f"Paired with {B_NAME}!\n"),
                                "A to show the pairing")
        self.assertTrue(page.shown("app-panel-pair"))
        self.assertFalse(page.shown("pair-qr-box"))
        b_number = self.b.page.js("return document.querySelector('.pair-safety-number')"
                                  ".textContent")
        self.assertRegex(b_number, r"^\d{5}( \d{5}){5}$")
        self.assertEqual(status.split("\n"), [
            f"Paired with {B_NAME}!", "", "Safety number:", b_number, "",
            f"Compare this number with {B_NAME} in person.",
            "If it matches, set your shared chat phrase next."])
        wait_until(lambda: page.shown("chat-phrase-dialog"), what="A's phrase dialog")
        self.assertEqual(page.text("chat-phrase-title"), "Shared phrase with " + B_NAME)

    def test_pairings_after_the_wait_are_shown_and_a_restore_asks_first(self):
        a, b = self.a, self.b
        a.page.tab("pair")
        a.page.js(SHORT_WAIT)
        a.page.type("pair-show-name", A_NAME)
        a.page.type("pair-show-device", A_DEVICE)
        earlier = self.show_qr_until_the_wait_ends()
        last = self.show_qr_until_the_wait_ends()
        self.assertNotEqual(earlier, last)
        a.page.shots("late-pairing-wait-ended", "pair-qr-status")

        # A's own invite is refused, and stores nothing.
        self.assertEqual(self.paste_and_accept(a, last), "Pairing failed: this invite is this "
                         "device's own: accept it on the other device")
        self.assertEqual(a.invoke("pairing_peers_list")["value"], [])
        a.page.shots("late-pairing-own-invite", "pair-scan-status")

        # A's user went on to lock a message; B accepts the last invite.
        a.page.tab("lock")
        b.page.tab("pair")
        b.page.type("pair-show-name", B_NAME)
        b.page.type("pair-show-device", B_DEVICE)
        self.assertTrue(self.paste_and_accept(b, last).startswith("Paired."))
        self.assert_a_shows_the_pairing()
        a.page.shots("late-pairing-shown")
        self.answer_phrase_dialog(a, "blue heron at dawn")
        self.assertEqual(a.page.text("pair-qr-status"), f"Paired with {B_NAME}. Shared phrase "
                         "saved. Go to Chat to start messaging.")
        self.answer_phrase_dialog(b)

        # The earlier run's invite still waits; B pairs again through it.
        self.assertTrue(self.paste_and_accept(b, earlier).startswith("Paired."))
        self.assert_a_shows_the_pairing()
        self.answer_phrase_dialog(a)
        self.answer_phrase_dialog(b)
        a.page.shots("late-pairing-earlier-invite", "pair-qr-status")
        self.assertEqual([p["peer_name"] for p in a.invoke("pairing_peers_list")["value"]],
                         [B_NAME])

        # A restore on A would replace the identity that B knows: it asks.
        own_hex = a.invoke("pairing_own_public_hex")["value"]
        backup = a.invoke("export_identity_backup", {"passphrase": BACKUP_PASSPHRASE})["value"]
        target = os.path.join(a.root, "backup.json")
        with open(target, "w", encoding="utf-8") as f:
            f.write(backup)
        a.page.click("backup-import-btn")
        a.page.click("backup-import-pick-btn")
        enter_path("Open a vault", "ctrl+l", target, "Open")
        a.page.wait_text("backup-import-filename", lambda t: t == "Loaded: backup.json",
                         "the picked backup")
        for passphrase, answer, outcome in [
                ("not the passphrase", "accept", "Restore failed: wrong passphrase or corrupted "
                                                 "backup"),
                (BACKUP_PASSPHRASE, "dismiss", "Restore cancelled.")]:
            a.page.type("backup-import-passphrase", passphrase)
            a.page.click("backup-import-go-btn")
            question = a.page.alert()
            self.assertEqual(question.text.split("\n"), [
                "Restoring replaces this device's identity with the one in the backup.", "",
                "This device is paired with 1 device(s), which know it only by its current "
                f"identity: {B_NAME} / {B_DEVICE}.",
                "Unless the backup holds that same identity, they will need to pair with it "
                "again.", "", "Restore anyway?"])
            a.screen_in_front(f"late-pairing-restore-question-{answer}.png")
            getattr(question, answer)()
            self.assertEqual(a.page.wait_text(
                "backup-import-status", lambda t: t not in ("", "Decrypting & restoring…"),
                "the restore's outcome"), outcome)
        a.page.shots("late-pairing-restore-cancelled", "identity-backup-section")
        self.assertEqual(a.invoke("pairing_own_public_hex")["value"], own_hex)


if __name__ == "__main__":
    unittest.main()
