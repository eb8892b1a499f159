"""The pairing, chat and backup screens in the real app: the identity-at-risk
banner, a backup saved through the real save dialog and restored in a second
app through the real open dialog, outside texts kept as text, the camera
without a device, and the page's own dialogs answered through WebDriver.
Screenshots of each screen go to the artifacts folder."""

import base64
import json
import os
import shutil
import sys
import unittest

from nacl.public import PrivateKey

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from uvo_e2e import UvoApp, enter_path, page_dialog, wait_until  # noqa: E402

PROBE = '<img src=x onerror="window.__pwned=1"></code><script>window.__pwned=2</script>'
# A file name cannot hold a slash, so its probe closes no element.
FILE_PROBE = "<img src=x onerror=window.__pwned=3>"
SIZES = {"default": (1100, 820), "minimum": (520, 560)}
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
NEVER_BACKED_UP = ("You've never backed up your identity. If you lose this Mac without a backup, "
                   "you'll need to re-pair every device.")


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def peer_store(peers):
    """A peers.json whose identity secret still sits in the file, as an older
    build wrote it; the app moves it into its keychain at start."""
    own = PrivateKey.generate()
    stored = []
    for name, device in peers:
        key = bytes(PrivateKey.generate().public_key)
        stored.append({
            "id": key.hex(), "name": name, "device": device, "static_pk": b64url(key),
            "paired_at": "2026-03-01T10:05:00.000000000Z",
            "last_seen_at": "2026-03-01T10:05:00.000000000Z",
            "trust": "unverified", "last_addrs": [],
        })
    return {
        "schema": "UVO-PEER-STORE-V1", "version": "0.29.0",
        "own_identity": {
            "public": b64url(bytes(own.public_key)), "secret": b64url(bytes(own)),
            "name": "Zoë", "device": "test box", "created_at": "2026-03-01T10:00:00.000000000Z",
        },
        "peers": stored,
    }, bytes(own.public_key).hex()


class ScreensTest(unittest.TestCase):
    store_peers = [(PROBE, PROBE + " pc"), ("Bob & co", "phone"), ("carol", "tablet")]

    def setUp(self):
        self.apps = []
        self.app = self.start_app(self.store_peers)
        self.d = self.app.driver

    def tearDown(self):
        for app in self.apps:
            app.stop()

    def start_app(self, peers=None, own_session_bus=False):
        app = UvoApp(binary=APP, own_session_bus=own_session_bus, file_dialogs=True)
        self.apps.append(app)
        if peers is not None:
            store, app.own_hex = peer_store(peers)
            os.makedirs(app.data_dir, exist_ok=True)
            with open(os.path.join(app.data_dir, "peers.json"), "w", encoding="utf-8") as f:
                json.dump(store, f, ensure_ascii=False, indent=2)
        app.start()
        app.wait_for_page()
        # The page asks for the backup status soon after it loads and may
        # then show the banner above every panel, which moves what is below.
        self.wait_text("identity-backup-status-text", lambda t: t != "Checking backup status…",
                       "the backup status", driver=app.driver)
        return app

    # helpers

    def js(self, script, *args, driver=None):
        return (driver or self.d).execute_script(script, *args)

    def text_of(self, element_id, driver=None):
        return self.js("return document.getElementById(arguments[0]).textContent", element_id,
                       driver=driver)

    def wait_text(self, element_id, done, what, driver=None):
        def check():
            text = self.text_of(element_id, driver=driver)
            return text if done(text) else None
        return wait_until(check, what=what)

    def click(self, element_id, driver=None):
        driver = driver or self.d
        element = driver.find_element("id", element_id)
        driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", element)
        element.click()

    def tab(self, key, driver=None):
        (driver or self.d).find_element("css selector", f'[data-app-tab="{key}"]').click()

    def count(self, selector, driver=None):
        # Counted in the page: WebDriver's own search fails on a list that
        # changes while it runs.
        return self.js("return document.querySelectorAll(arguments[0]).length", selector,
                       driver=driver)

    def shown(self, element_id, driver=None):
        return (driver or self.d).find_element("id", element_id).is_displayed()

    def not_pwned(self, driver=None):
        self.assertIsNone(self.js("return window.__pwned === undefined ? null : window.__pwned",
                                  driver=driver))

    def alert(self, driver=None):
        return page_dialog(driver or self.d)

    def shots(self, name, element_id=None, app=None):
        """Screenshots at the minimum and the default size, the element in view.
        Each follows a resize, which makes the view paint afresh."""
        app = app or self.app
        for size_name, size in reversed(SIZES.items()):
            app.resize(*size)
            if element_id:
                app.driver.execute_script(
                    "document.getElementById(arguments[0]).scrollIntoView({block: 'start'})",
                    element_id)
            app.settle()
            app.screenshot(f"screens-{name}-{size_name}.png")
        app.resize(*SIZES["default"])

    def lock_a_vault(self):
        self.tab("lock")
        self.d.find_element("id", "vault-encrypt-message").send_keys("for a peer")
        self.click("vault-pw-generate")
        self.click("vault-lock-preset-quick")
        wait_until(lambda: self.d.find_element("id", "vault-encrypt-submit").is_enabled(),
                   what="the Lock button")
        self.click("vault-encrypt-submit")
        self.wait_text("vault-encrypt-status", lambda t: t.startswith("Locked!"), "the lock")

    # tests

    def test_banner_then_backup_saved_and_restored_through_the_real_dialogs(self):
        wait_until(lambda: self.shown("identity-risk-banner"), what="the banner")
        self.assertEqual(self.text_of("identity-risk-peer-count"), "3")
        self.assertEqual(self.text_of("identity-backup-status-text"), NEVER_BACKED_UP)
        self.shots("banner")

        self.click("identity-risk-banner-cta")
        wait_until(lambda: self.js("return document.activeElement.id")
                   == "backup-export-passphrase", what="the focus in the export panel")
        self.assertTrue(self.shown("app-panel-pair"))
        self.d.find_element("id", "backup-export-passphrase").send_keys(PASSPHRASE)
        self.d.find_element("id", "backup-export-passphrase-confirm").send_keys(PASSPHRASE)
        self.shots("backup-export", "identity-backup-section")
        self.click("backup-export-go-btn")

        target = os.path.join(self.app.root, "my backup.json")
        enter_path("Save vault file", "ctrl+a", target, "Save")
        status = self.wait_text("backup-export-status", lambda t: t.startswith("Backup saved"),
                                "the saved backup")
        self.assertEqual(status, f"Backup saved to {target}. Keep it somewhere safe — 1Password, "
                                 "encrypted USB, or similar. The passphrase is the only thing "
                                 "protecting it.")
        with open(target, encoding="utf-8") as f:
            self.assertEqual(json.load(f)["schema"], "UVO-IDENTITY-BACKUP-V1")
        # The written backup counts: the banner goes, the status names the time.
        wait_until(lambda: not self.shown("identity-risk-banner"), what="the banner to go")
        self.assertRegex(self.text_of("identity-backup-status-text"),
                         r"^Last backup: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d \(UTC\)\. "
                         r"Refresh your backup after major changes\.$")
        self.shots("backup-saved", "identity-backup-section")

        # A second app on a data folder of its own restores it.
        picked = os.path.join(self.app.root, FILE_PROBE + ".json")
        shutil.copy(target, picked)
        other = self.start_app(own_session_bus=True)
        b = other.driver
        self.tab("pair", driver=b)
        self.wait_text("identity-backup-status-text",
                       lambda t: t != "Checking backup status…", "the status", driver=b)
        self.click("backup-import-btn", driver=b)
        self.click("backup-import-pick-btn", driver=b)
        enter_path("Open a vault", "ctrl+l", picked, "Open")
        self.assertEqual(self.wait_text("backup-import-filename", lambda t: t != "", "the file",
                                        driver=b), "Loaded: " + FILE_PROBE + ".json")
        self.assertEqual(self.js("return document.querySelectorAll('#backup-import-filename *')"
                                 ".length", driver=b), 0)

        cases = [
            ("not the passphrase", "Restore failed: internal bug: wrong passphrase or corrupted "
                                   "backup"),
            (PASSPHRASE, f"Restored. You are now Zoë (test box) · fingerprint "
                         f"{self.app.own_hex[:16]} · 3 peer(s) merged from backup. "
                         "Reload the app to see your peers."),
        ]
        for passphrase, expected in cases:
            field = b.find_element("id", "backup-import-passphrase")
            field.clear()
            field.send_keys(passphrase)
            self.js("document.getElementById('backup-import-status').textContent = ''", driver=b)
            self.click("backup-import-go-btn", driver=b)
            self.assertEqual(self.wait_text(
                "backup-import-status", lambda t: t not in ("", "Decrypting & restoring…"),
                "the restore", driver=b), expected)
        self.shots("backup-restored", "identity-backup-section", app=other)
        status = other.invoke("identity_backup_status")["value"]
        self.assertEqual((status["has_identity"], status["peer_count"],
                          status["has_never_backed_up"]), (True, 3, True))
        self.not_pwned(driver=b)

    def test_outside_texts_stay_text_in_the_lists_and_the_picker(self):
        self.tab("chat")
        wait_until(lambda: self.count(".chat-peer-item") == 3, what="the conversation list")
        names = self.js("return [...document.querySelectorAll('.chat-peer-name')]"
                        ".map(e => [e.textContent, e.children.length])")
        self.assertEqual(names, [[name + " 🔒 locked", 1] for name, _ in self.store_peers])
        self.shots("chat-list")
        # The page draws the list afresh every few seconds: the entry is found
        # and clicked in one step of the page, so the click meets a live node.
        self.js("document.querySelector('.chat-peer-item').click()")
        wait_until(lambda: self.shown("chat-locked-notice"), what="the locked notice")
        self.assertEqual(self.text_of("chat-thread-title"), PROBE)
        self.assertEqual(self.text_of("chat-lock-btn"), "Unlock")
        self.shots("chat-locked")
        self.click("chat-unlock-btn")
        wait_until(lambda: self.shown("chat-phrase-dialog"), what="the shared-phrase dialog")
        self.assertEqual(self.text_of("chat-phrase-title"), "Shared phrase with " + PROBE)
        self.shots("chat-phrase-dialog")
        self.click("chat-phrase-cancel")
        self.assertFalse(self.shown("chat-phrase-dialog"))

        self.lock_a_vault()
        wait_until(lambda: self.shown("vault-send-peer-btn"), what="the send button")
        self.click("vault-send-peer-btn")
        wait_until(lambda: self.shown("vault-send-peer-modal"), what="the peer picker")
        rows = self.js("return [...document.querySelectorAll('.pair-send-peer-info')]"
                       ".map(e => [e.querySelector('.name').textContent,"
                       " e.querySelector('.device').textContent, e.querySelectorAll('*').length])")
        self.assertEqual(rows, [[name, device, 2] for name, device in self.store_peers])
        self.shots("send-picker")

        # Declining the unpair question keeps the row.
        self.d.find_elements("css selector", ".pair-unpair-btn")[0].click()
        question = self.alert()
        self.assertEqual(question.text, f"Unpair {PROBE} / {PROBE} pc? This cannot be undone.")
        question.dismiss()
        self.assertEqual(self.count(".pair-send-peer-row"), 3)

        # No copy of the app listens for a direct send: the relay is offered.
        self.d.find_elements("css selector", ".pair-send-peer-info")[2].click()
        offer = self.alert()
        self.assertTrue(offer.text.startswith("Direct send failed: "), offer.text)
        self.assertTrue(offer.text.endswith("\n\nTry sending via relay instead?"), offer.text)
        offer.dismiss()

        # Unpairing every peer closes the picker and hides the send button.
        self.click("vault-send-peer-btn")
        for left in reversed(range(len(self.store_peers))):
            wait_until(lambda: self.shown("vault-send-peer-modal"), what="the peer picker")
            self.d.find_elements("css selector", ".pair-unpair-btn")[0].click()
            self.alert().accept()
            wait_until(lambda: self.count(".pair-send-peer-row") == left
                       or not self.shown("vault-send-peer-modal"),
                       what=f"{left} peer(s) left")
        wait_until(lambda: not self.shown("vault-send-peer-modal"), what="the picker to close")
        self.assertFalse(self.shown("vault-send-peer-btn"))
        self.assertEqual(self.app.invoke("pairing_peers_list")["value"], [])
        self.not_pwned()

    def test_camera_reads_a_filmed_invite(self):
        with open(os.path.join(INVITE_DIR, "fixed_invite.svg"), encoding="utf-8") as f:
            svg = f.read()
        with open(os.path.join(INVITE_DIR, "fixed_invite.txt"), encoding="utf-8") as f:
            invite = f.read().strip()
        self.tab("pair")
        self.assertTrue(self.app.run_async(FILMED_CAMERA, svg))
        self.click("pair-scan-btn")
        wait_until(lambda: self.js("return window.__decoded.length > 0"), what="a decoded frame")
        self.assertEqual(self.js("return window.__decoded"), [invite])
        # The scanner stopped at the code and handed it to the preview.
        self.assertEqual(self.text_of("pair-scan-btn"), "Scan QR with camera")
        self.assertFalse(self.shown("pair-scan-video"))
        status = self.wait_text("pair-scan-status", lambda t: t.startswith("Invite rejected: "),
                                "the preview's answer")
        self.assertNotIn("Camera", status)

    def test_denied_camera_then_paste_and_the_inbox(self):
        self.tab("pair")
        self.shots("pair", "app-panel-pair")
        # The engine grants the camera itself under automation; the user's
        # refusal reaches the page as this error.
        self.js("navigator.mediaDevices.getUserMedia = () => Promise.reject("
                "new DOMException('Permission denied', 'NotAllowedError'))")
        self.click("pair-scan-btn")
        status = self.wait_text("pair-scan-status",
                                lambda t: t not in ("", "Requesting camera access..."),
                                "the camera's answer")
        self.assertEqual(status, "Camera denied or unavailable: NotAllowedError: Permission denied")
        self.assertEqual(self.text_of("pair-scan-btn"), "Scan QR with camera")
        self.assertFalse(self.shown("pair-scan-video"))
        self.shots("pair-camera-failed", "pair-scan-status")

        self.js("document.querySelector('#pair-scan-paste').closest('details').open = true")
        self.click("pair-scan-paste-btn")
        self.assertEqual(self.text_of("pair-scan-status"), "Paste the invite text first.")
        self.d.find_element("id", "pair-scan-paste").send_keys(PROBE)
        self.click("pair-scan-paste-btn")
        status = self.wait_text("pair-scan-status", lambda t: t.startswith("Invite rejected: "),
                                "the refused invite")
        self.assertEqual(self.js("return document.querySelectorAll('#pair-scan-status *').length"),
                         0, status)

        self.click("pair-relay-inbox-btn")
        hint = self.wait_text("pair-relay-inbox-list", lambda t: t != "", "the inbox")
        self.assertTrue(hint.startswith("Relay unreachable: ")
                        or hint == "No pending envelopes.", hint)
        self.assertEqual(self.text_of("pair-relay-inbox-btn"), "Check relay inbox")
        self.shots("pair-inbox", "pair-relay-inbox-list")

        self.d.find_element("id", "pair-show-name").send_keys("alice")
        self.click("pair-show-btn")
        self.assertEqual(self.text_of("pair-qr-status"), "Enter a name and a device label first.")
        self.not_pwned()


if __name__ == "__main__":
    unittest.main()
