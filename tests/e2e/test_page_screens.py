"""The pairing, chat and backup screens in the real app: the identity-at-risk
banner, a backup saved through the real save dialog and restored in a second
app through the real open dialog, outside texts kept as text, the camera
without a device, and the page's own dialogs answered through WebDriver.
Screenshots of each screen go to the artifacts folder."""

import json
import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from uvo_e2e import UvoApp, enter_path, peer_store, wait_until  # noqa: E402

PROBE = '<img src=x onerror="window.__pwned=1"></code><script>window.__pwned=2</script>'
# A file name cannot hold a slash, so its probe closes no element.
FILE_PROBE = "<img src=x onerror=window.__pwned=3>"
# The real app built against a relay on 127.0.0.1: the chat screen polls the
# relay from the start, and no test resolves an outside name.
APP = os.environ["UVO_LOOPBACK_APP"]
INVITE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "invite")

# A camera that films the given SVG: a canvas redrawn with it, captured as a
# stream, stands in for getUserMedia; jsQR is watched for what it decodes.
FILMED_CAMERA = """
const [svg, done] = arguments;
const image = new Image();
image.onload = () => {
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = 480;
  const context = canvas.getContext('2d');
  setInterval(() => {
    context.fillStyle = '#fff';
    context.fillRect(0, 0, 480, 480);
    context.drawImage(image, 40, 40, 400, 400);
  }, 50);
  const stream = canvas.captureStream(20);
  navigator.mediaDevices.getUserMedia = () => Promise.resolve(stream);
  const decode = window.jsQR;
  window.__decoded = [];
  window.jsQR = (...args) => {
    const found = decode(...args);
    if (found && found.data) window.__decoded.push(found.data);
    return found;
  };
  done(true);
};
image.onerror = () => done(false);
image.src = 'data:image/svg+xml;base64,' + btoa(svg);
"""
PASSPHRASE = "correct horse battery"
NEVER_BACKED_UP = ("You've never backed up your identity. If you lose this computer without a "
                   "backup, you'll need to re-pair every device.")


class ScreensTest(unittest.TestCase):
    store_peers = [(PROBE, PROBE + " pc"), ("Bob & co", "phone"), ("carol", "tablet")]

    def setUp(self):
        self.apps = []
        self.app = self.start_app(self.store_peers)
        self.page = self.app.page

    def tearDown(self):
        for app in self.apps:
            app.stop()

    def start_app(self, peers=None, own_session_bus=False):
        app = UvoApp(binary=APP, own_session_bus=own_session_bus, file_dialogs=True)
        self.apps.append(app)
        if peers is not None:
            store, app.own_hex = peer_store(peers)
            app.seed("peers.json", store)
        app.start()
        app.wait_for_page()
        # The page asks for the backup status soon after it loads and may
        # then show the banner above every panel, which moves what is below.
        app.page.wait_text("identity-backup-status-text",
                           lambda t: t != "Checking backup status…", "the backup status")
        return app

    # helpers

    def not_pwned(self, page=None):
        self.assertIsNone((page or self.page).js(
            "return window.__pwned === undefined ? null : window.__pwned"))

    def lock_a_vault(self):
        self.page.tab("lock")
        self.page.element("vault-encrypt-message").send_keys("for a peer")
        self.page.click("vault-pw-generate")
        self.page.click("vault-lock-preset-quick")
        wait_until(lambda: self.page.element("vault-encrypt-submit").is_enabled(),
                   what="the Lock button")
        self.page.click("vault-encrypt-submit")
        self.page.wait_text("vault-encrypt-status", lambda t: t.startswith("Locked!"), "the lock")

    # tests

    def test_banner_then_backup_saved_and_restored_through_the_real_dialogs(self):
        wait_until(lambda: self.page.shown("identity-risk-banner"), what="the banner")
        self.assertEqual(self.page.text("identity-risk-peer-count"), "3")
        self.assertEqual(self.page.text("identity-backup-status-text"), NEVER_BACKED_UP)
        self.page.shots("screens-banner")

        self.page.click("identity-risk-banner-cta")
        wait_until(lambda: self.page.js("return document.activeElement.id")
                   == "backup-export-passphrase", what="the focus in the export panel")
        self.assertTrue(self.page.shown("app-panel-pair"))
        self.page.element("backup-export-passphrase").send_keys(PASSPHRASE)
        self.page.element("backup-export-passphrase-confirm").send_keys(PASSPHRASE)
        self.page.shots("screens-backup-export", "identity-backup-section")
        self.page.click("backup-export-go-btn")

        target = os.path.join(self.app.root, "my backup.json")
        enter_path("Save vault file", "ctrl+a", target, "Save")
        status = self.page.wait_text("backup-export-status", lambda t: t.startswith("Backup saved"),
                                     "the saved backup")
        self.assertEqual(status, f"Backup saved to {target}. Keep it somewhere safe — 1Password, "
                                 "encrypted USB, or similar. The passphrase is the only thing "
                                 "protecting it.")
        with open(target, encoding="utf-8") as f:
            self.assertEqual(json.load(f)["schema"], "UVO-IDENTITY-BACKUP-V1")
        # The written backup counts: the banner goes, the status names the time.
        wait_until(lambda: not self.page.shown("identity-risk-banner"), what="the banner to go")
        self.assertRegex(self.page.text("identity-backup-status-text"),
                         r"^Last backup: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d \(UTC\)\. "
                         r"Refresh your backup after major changes\.$")
        self.page.shots("screens-backup-saved", "identity-backup-section")

        # A second app on a data folder of its own restores it.
        picked = os.path.join(self.app.root, FILE_PROBE + ".json")
        shutil.copy(target, picked)
        other = self.start_app(own_session_bus=True)
        b = other.page
        b.tab("pair")
        b.wait_text("identity-backup-status-text", lambda t: t != "Checking backup status…",
                    "the status")
        b.click("backup-import-btn")
        b.click("backup-import-pick-btn")
        enter_path("Open a vault", "ctrl+l", picked, "Open")
        self.assertEqual(b.wait_text("backup-import-filename", lambda t: t != "", "the file"),
                         "Loaded: " + FILE_PROBE + ".json")
        self.assertEqual(b.count("#backup-import-filename *"), 0)

        cases = [
            ("not the passphrase", "Restore failed: wrong passphrase or corrupted backup"),
            (PASSPHRASE, f"Restored. You are now Zoë (test box) · fingerprint "
                         f"{self.app.own_hex[:16]} · 3 peer(s) merged from backup. "
                         "Reload the app to see your peers."),
        ]
        for passphrase, expected in cases:
            b.type("backup-import-passphrase", passphrase)
            b.js("document.getElementById('backup-import-status').textContent = ''")
            b.click("backup-import-go-btn")
            self.assertEqual(b.wait_text(
                "backup-import-status", lambda t: t not in ("", "Decrypting & restoring…"),
                "the restore"), expected)
        b.shots("screens-backup-restored", "identity-backup-section")
        status = other.invoke("identity_backup_status")["value"]
        self.assertEqual((status["has_identity"], status["peer_count"],
                          status["has_never_backed_up"]), (True, 3, True))
        self.not_pwned(b)

    def test_outside_texts_stay_text_in_the_lists_and_the_picker(self):
        self.page.tab("chat")
        wait_until(lambda: self.page.count(".chat-peer-item") == 3, what="the conversation list")
        names = self.page.js("return [...document.querySelectorAll('.chat-peer-name')]"
                             ".map(e => [e.textContent, e.children.length])")
        self.assertEqual(names, [[name + " 🔒 locked", 1] for name, _ in self.store_peers])
        self.page.shots("screens-chat-list")
        # The page draws the list afresh every few seconds: the entry is found
        # and clicked in one step of the page, so the click meets a live node.
        self.page.js("document.querySelector('.chat-peer-item').click()")
        wait_until(lambda: self.page.shown("chat-locked-notice"), what="the locked notice")
        self.assertEqual(self.page.text("chat-thread-title"), PROBE)
        self.assertEqual(self.page.text("chat-lock-btn"), "Unlock")
        self.page.shots("screens-chat-locked")
        self.page.click("chat-unlock-btn")
        wait_until(lambda: self.page.shown("chat-phrase-dialog"), what="the shared-phrase dialog")
        self.assertEqual(self.page.text("chat-phrase-title"), "Shared phrase with " + PROBE)
        self.page.shots("screens-chat-phrase-dialog")
        self.page.click("chat-phrase-cancel")
        self.assertFalse(self.page.shown("chat-phrase-dialog"))

        self.lock_a_vault()
        wait_until(lambda: self.page.shown("vault-send-peer-btn"), what="the send button")
        self.page.click("vault-send-peer-btn")
        wait_until(lambda: self.page.shown("vault-send-peer-modal"), what="the peer picker")
        rows = self.page.js("return [...document.querySelectorAll('.pair-send-peer-info')]"
                            ".map(e => [e.querySelector('.name').textContent,"
                            " e.querySelector('.device').textContent,"
                            " e.querySelectorAll('*').length])")
        self.assertEqual(rows, [[name, device, 2] for name, device in self.store_peers])
        self.page.shots("screens-send-picker")

        # Declining the unpair question keeps the row.
        self.page.click_css(".pair-unpair-btn")
        question = self.page.alert()
        self.assertEqual(question.text, f"Unpair {PROBE} / {PROBE} pc? This cannot be undone.")
        question.dismiss()
        self.assertEqual(self.page.count(".pair-send-peer-row"), 3)

        # No copy of the app listens for a direct send: the relay is offered.
        self.page.click_css(".pair-send-peer-info", 2)
        offer = self.page.alert()
        self.assertTrue(offer.text.startswith("Direct send failed: "), offer.text)
        self.assertTrue(offer.text.endswith("\n\nTry sending via relay instead?"), offer.text)
        offer.dismiss()

        # Unpairing every peer closes the picker and hides the send button.
        self.page.click("vault-send-peer-btn")
        for left in reversed(range(len(self.store_peers))):
            wait_until(lambda: self.page.shown("vault-send-peer-modal"), what="the peer picker")
            self.page.click_css(".pair-unpair-btn")
            self.page.alert().accept()
            wait_until(lambda: self.page.count(".pair-send-peer-row") == left
                       or not self.page.shown("vault-send-peer-modal"),
                       what=f"{left} peer(s) left")
        wait_until(lambda: not self.page.shown("vault-send-peer-modal"), what="the picker to close")
        self.assertFalse(self.page.shown("vault-send-peer-btn"))
        self.assertEqual(self.app.invoke("pairing_peers_list")["value"], [])
        self.not_pwned()

    def test_camera_reads_a_filmed_invite(self):
        with open(os.path.join(INVITE_DIR, "fixed_invite.svg"), encoding="utf-8") as f:
            svg = f.read()
        with open(os.path.join(INVITE_DIR, "fixed_invite.txt"), encoding="utf-8") as f:
            invite = f.read().strip()
        self.page.tab("pair")
        self.assertTrue(self.app.run_async(FILMED_CAMERA, svg))
        self.page.click("pair-scan-btn")
        wait_until(lambda: self.page.js("return window.__decoded.length > 0"),
                   what="a decoded frame")
        self.assertEqual(self.page.js("return window.__decoded"), [invite])
        # The scanner stopped at the code and handed it to the preview.
        self.assertEqual(self.page.text("pair-scan-btn"), "Scan QR with camera")
        self.assertFalse(self.page.shown("pair-scan-video"))
        status = self.page.wait_text("pair-scan-status",
                                     lambda t: t.startswith("Invite rejected: "),
                                     "the preview's answer")
        self.assertNotIn("Camera", status)

    def test_denied_camera_then_paste_and_the_inbox(self):
        self.page.tab("pair")
        self.page.shots("screens-pair", "app-panel-pair")
        # The engine grants the camera itself under automation; the user's
        # refusal reaches the page as this error.
        self.page.js("navigator.mediaDevices.getUserMedia = () => Promise.reject("
                     "new DOMException('Permission denied', 'NotAllowedError'))")
        self.page.click("pair-scan-btn")
        status = self.page.wait_text("pair-scan-status",
                                     lambda t: t not in ("", "Requesting camera access..."),
                                     "the camera's answer")
        self.assertEqual(status, "Camera denied or unavailable: NotAllowedError: Permission denied")
        self.assertEqual(self.page.text("pair-scan-btn"), "Scan QR with camera")
        self.assertFalse(self.page.shown("pair-scan-video"))
        self.page.shots("screens-pair-camera-failed", "pair-scan-status")

        self.page.js("document.querySelector('#pair-scan-paste').closest('details').open = true")
        self.page.click("pair-scan-paste-btn")
        self.assertEqual(self.page.text("pair-scan-status"), "Paste the invite text first.")
        self.page.element("pair-scan-paste").send_keys(PROBE)
        self.page.click("pair-scan-paste-btn")
        status = self.page.wait_text("pair-scan-status",
                                     lambda t: t.startswith("Invite rejected: "),
                                     "the refused invite")
        self.assertEqual(self.page.count("#pair-scan-status *"), 0, status)

        self.page.click("pair-relay-inbox-btn")
        hint = self.page.wait_text("pair-relay-inbox-list", lambda t: t != "", "the inbox")
        self.assertTrue(hint.startswith("Relay unreachable: ")
                        or hint == "No pending envelopes.", hint)
        self.assertEqual(self.page.text("pair-relay-inbox-btn"), "Check relay inbox")
        self.page.shots("screens-pair-inbox", "pair-relay-inbox-list")

        self.page.element("pair-show-name").send_keys("alice")
        self.page.click("pair-show-btn")
        self.assertEqual(self.page.text("pair-qr-status"), "Enter a name and a device label first.")
        self.not_pwned()


if __name__ == "__main__":
    unittest.main()
