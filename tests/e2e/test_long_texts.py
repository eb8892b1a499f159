"""Long unbroken texts from outside stay inside their cards, at the window's
default and minimum size: a peer's name and device label in the
conversation list, the open conversation, the shared-phrase dialog and the
send picker; messages as stored; an invite's name, label and key in the
pairing preview; a backup's file name and the restored identity's name.
Each place is checked through getBoundingClientRect (the text itself
through a Range) and shot at both sizes into the artifacts folder."""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from uvo_e2e import (WINDOW_SIZES, UvoApp, b64url, enter_path, peer_store,  # noqa: E402
                     wait_until)

APP = os.environ["UVO_LOOPBACK_APP"]
# No break opportunity anywhere: a browser wraps these only where told to.
LONG_NAME = "Maximiliana" * 12
LONG_DEVICE = "Workstation" * 10 + "-" + "7" * 40
LONG_MESSAGE = "Unbroken" * 40
INVITE_NAME = "W" * 32
INVITE_DEVICE = "M" * 32
BACKUP_FILE = "b" * 150 + ".json"
PASSPHRASE = "correct horse battery"

# For each [selector, card]: the displayed elements that match, and which of
# them, or of their texts, reach past the nearest enclosing card or past the
# viewport. A text cut short with an ellipsis counts as far as it shows.
OVERFLOW = """
const [pairs] = arguments;
const found = {};
const past = [];
function shown(text, el) {
  const range = document.createRange();
  range.selectNodeContents(text);
  const box = range.getBoundingClientRect();
  let left = box.left, right = box.right;
  for (let node = text.parentElement; node; node = node === el ? null : node.parentElement) {
    const style = getComputedStyle(node);
    if (style.textOverflow === 'ellipsis' && style.overflowX !== 'visible') {
      const clip = node.getBoundingClientRect();
      left = Math.max(left, clip.left);
      right = Math.min(right, clip.right);
    }
  }
  return {left, right, width: box.width};
}
for (const [selector, card] of pairs) {
  found[selector] = 0;
  for (const el of document.querySelectorAll(selector)) {
    if (!el.getClientRects().length) continue;
    found[selector] += 1;
    const bound = el.parentElement.closest(card).getBoundingClientRect();
    const right = Math.min(bound.right, window.innerWidth) + 0.5;
    const left = Math.max(bound.left, 0) - 0.5;
    const texts = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    const boxes = [['box', el.getBoundingClientRect()]];
    for (let text = texts.nextNode(); text; text = texts.nextNode()) {
      boxes.push(['text "' + text.textContent.trim().slice(0, 24) + '"', shown(text, el)]);
    }
    for (const [what, box] of boxes) {
      if (box.width && (box.right > right || box.left < left)) {
        past.push(`${selector}: ${what} at ${Math.round(box.left)}..${Math.round(box.right)}`
                  + ` past ${card} at ${Math.round(bound.left)}..${Math.round(bound.right)}`);
      }
    }
  }
}
return {found, past};
"""


def chat_store(peer_id):
    """A conversation with a long unbroken message as stored, and a sealed
    one, whose ciphertext shows while the conversation is locked."""
    sealed = json.dumps({"v": 1, "nonce": b64url(bytes(24)), "ct": b64url(bytes(range(200)))})
    return {"schema": "UVO-CHAT-V1", "conversations": {peer_id: [
        {"id": "m1", "direction": "incoming", "text": LONG_MESSAGE, "timestamp": 1772359500000,
         "status": "delivered"},
        {"id": "m2", "direction": "outgoing", "text": sealed, "timestamp": 1772359560000,
         "status": "sent"},
    ]}}


class LongTextsTest(unittest.TestCase):
    def setUp(self):
        store, _ = peer_store([(LONG_NAME, LONG_DEVICE)], own_name=LONG_NAME,
                              own_device=LONG_DEVICE)
        self.app = UvoApp(binary=APP, file_dialogs=True)
        self.app.seed("peers.json", store)
        self.app.seed("chat-messages.json", chat_store(store["peers"][0]["id"]))
        self.app.start()
        self.addCleanup(self.app.stop)
        self.app.wait_for_page()
        self.page = self.app.page
        self.page.wait_text("identity-backup-status-text",
                            lambda t: t != "Checking backup status…", "the backup status")

    def assert_inside(self, name, pairs, element_id=None):
        """At both window sizes: every pair's elements inside their cards,
        each pair with at least one displayed; then back at the default."""
        for size_name, size in reversed(WINDOW_SIZES.items()):
            with self.subTest(place=name, size=size_name):
                self.app.resize(*size)
                self.page.screenshot(f"long-{name}-{size_name}.png", element_id)
                seen = self.page.js(OVERFLOW, pairs)
                self.assertEqual(seen["past"], [])
                self.assertEqual([s for s, n in seen["found"].items() if n == 0], [])
        self.app.resize(*WINDOW_SIZES["default"])

    def test_outside_names_wrap_inside_their_cards(self):
        page = self.page
        page.tab("chat")
        wait_until(lambda: page.count(".chat-peer-item") == 1, what="the conversation list")
        self.assert_inside("chat-list", [[".chat-peer-item", "#chat-peer-list"],
                                         ["#chat-peer-list", "body"]])

        self.assertTrue(page.click_first(".chat-peer-item"))
        wait_until(lambda: page.count(".chat-msg") == 2, what="the conversation")
        self.assertEqual(page.text("chat-thread-title"), LONG_NAME)
        self.assert_inside("chat-thread", [["#chat-thread-title", "#chat-thread-header"],
                                           [".chat-msg", "#chat-messages"],
                                           ["#chat-thread", "body"]])

        page.click("chat-unlock-btn")
        wait_until(lambda: page.shown("chat-phrase-dialog"), what="the shared-phrase dialog")
        self.assertEqual(page.text("chat-phrase-title"), "Shared phrase with " + LONG_NAME)
        self.assert_inside("phrase-dialog", [["#chat-phrase-title", ".chat-phrase-card"],
                                             ["#chat-phrase-hint", ".chat-phrase-card"],
                                             [".chat-phrase-card", "body"]])
        page.click("chat-phrase-cancel")

        page.tab("lock")
        page.element("vault-encrypt-message").send_keys("for the long name")
        page.click("vault-pw-generate")
        page.click("vault-lock-preset-quick")
        page.click("vault-encrypt-submit")
        page.wait_text("vault-encrypt-status", lambda t: t.startswith("Locked!"), "the lock")
        wait_until(lambda: page.shown("vault-send-peer-btn"), what="the send button")
        page.click("vault-send-peer-btn")
        wait_until(lambda: page.shown("vault-send-peer-modal"), what="the peer picker")
        self.assert_inside("send-picker", [[".pair-send-peer-row", ".pair-send-card"],
                                           [".pair-send-card", "body"]])
        page.click("vault-send-peer-cancel")

    def test_a_backup_and_an_invite_wrap_inside_their_cards(self):
        page = self.page
        page.tab("pair")
        backup = os.path.join(self.app.root, BACKUP_FILE)
        exported = self.app.invoke("export_identity_backup", {"passphrase": PASSPHRASE})
        self.assertTrue(exported["ok"], exported)
        with open(backup, "w", encoding="utf-8") as f:
            f.write(exported["value"])
        page.click("backup-import-btn")
        page.click("backup-import-pick-btn")
        enter_path("Open a vault", "ctrl+l", backup, "Open")
        page.wait_text("backup-import-filename", lambda t: t == "Loaded: " + BACKUP_FILE,
                       "the picked backup")
        page.type("backup-import-passphrase", PASSPHRASE)
        page.click("backup-import-go-btn")
        # The device has a paired peer, whom a restore would leave behind: it asks.
        page.alert().accept()
        status = page.wait_text("backup-import-status", lambda t: t.startswith("Restored."),
                                "the restore")
        self.assertTrue(status.startswith(f"Restored. You are now {LONG_NAME} ({LONG_DEVICE})"),
                        status)
        self.assert_inside("backup-restored", [["#backup-import-filename", "#backup-import-panel"],
                                               ["#backup-import-status", "#backup-import-panel"],
                                               ["#backup-import-panel", "#app-panel-pair"]],
                           "backup-import-filename")

        # Showing an invite names the identity anew, so it comes second.
        page.type("pair-show-name", INVITE_NAME)
        page.type("pair-show-device", INVITE_DEVICE)
        page.click("pair-show-btn")
        page.wait_text("pair-qr-status",
                       lambda t: t == "Waiting for the other device to scan this QR...",
                       "the invite")
        page.js("document.getElementById('pair-scan-paste').closest('details').open = true")
        page.js("document.querySelector('#pair-qr-text').closest('details').open = true")
        page.type("pair-scan-paste", page.text("pair-qr-text"))
        page.click("pair-scan-paste-btn")
        wait_until(lambda: page.shown("pair-scan-preview"), what="the preview")
        self.assertEqual(page.js("return document.querySelector('#pair-scan-preview"
                                 " .pair-preview-row span').textContent"), INVITE_NAME)
        self.assert_inside("invite", [["#pair-qr-box", "#app-panel-pair"],
                                      [".pair-preview-row", "#pair-scan-preview"],
                                      ["#pair-scan-preview", "#app-panel-pair"]],
                           "pair-scan-preview")


if __name__ == "__main__":
    unittest.main()
