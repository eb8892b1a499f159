"""A vault that reaches this device through the relay is the user's only once
they have it: the real app (B, with Ann paired) and the loopback relay, into
whose mailbox the test puts what Ann sends. A listed vault stays on the relay
through a second "Check relay inbox" and a restart, and goes once it is in
the Open panel; Ann's chat message reaches the chat and never the inbox; a
wrong seal phrase is the user's input and keeps the vault on the relay.
Screenshots of each state go to the artifacts folder.
"""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from uvo_e2e import UvoApp, peer_store, save_screen, wait_until  # noqa: E402
from uvo_relay import LoopbackRelay, chat_payload, vault_payload  # noqa: E402

APP = os.environ["UVO_LOOPBACK_APP"]
VAULT_TEXT = "for B's eyes only"
PHRASE = "Vault-Phrase-42!"
SEAL_PHRASE = "a second phrase"
# Locks the message in the page's own format, at the quick preset.
LOCK = """
const [message, phrase] = arguments;
const doc = uvoVault.encryptVaultV2({plaintext: message, password: phrase, mode: 'share',
                                      opslimit: 1, memlimit: 32 * 1024 * 1024});
return uvoVault.vaultFileText(doc);
"""


class ReceivedVaultsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.relay = LoopbackRelay()
        cls.relay.start()
        cls.root = tempfile.mkdtemp(prefix="uvo-e2e-")
        cls.store, cls.own_hex = peer_store([("Ann", "laptop")])
        cls.ann_hex = cls.store["peers"][0]["id"]
        cls.row = "From: " + cls.ann_hex[:16] + "..."
        cls.app = UvoApp(binary=APP, root=cls.root)
        cls.page = cls.app.page
        try:
            cls.start_app()
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.app.stop()
        cls.relay.stop()
        # A test run that searches what its tests leave behind keeps it.
        if not os.environ.get("UVO_TEST_OUTPUTS"):
            shutil.rmtree(cls.root, ignore_errors=True)

    @classmethod
    def start_app(cls):
        # The memory keychain ends with the app: the secret goes back into the
        # file, as an older build left it, and the app takes it in again.
        cls.app.seed("peers.json", cls.store)
        cls.app.start()
        cls.app.wait_for_page()
        cls.page.wait_text("vault-load-status", lambda t: t == "Ready", "the vault to be ready")

    def waiting(self):
        return [e["id"] for e in self.relay.mailbox(self.own_hex)]

    def inbox(self):
        self.page.tab("pair")
        return [sender for sender, _ in self.page.inbox_rows()]

    def open_row(self):
        self.page.click_css(".pair-inbox-row button")

    def test_a_listed_vault_stays_on_the_relay_until_it_is_opened(self):
        page = self.page
        vault = page.js(LOCK, VAULT_TEXT, PHRASE)
        vault_id = self.relay.put(self.own_hex, self.ann_hex, vault_payload(vault))
        chat_id = self.relay.put(self.own_hex, self.ann_hex, chat_payload("ciphertext", "0" * 24))

        self.assertEqual(self.inbox(), [self.row])
        page.shots("received-vault-listed", "pair-relay-inbox-list")
        # A second check finds it again: listing took nothing.
        self.assertEqual(self.inbox(), [self.row])
        self.assertIn(vault_id, self.waiting())
        # Ann's chat message is the chat poll's: it reaches the chat.
        wait_until(lambda: page.text("chat-badge") == "1" and page.shown("chat-badge"),
                   what="Ann's chat message on the Chat tab")
        wait_until(lambda: chat_id not in self.waiting(), what="the chat poll to take its message")
        self.assertEqual(self.inbox(), [self.row])

        # A quit before Open loses nothing.
        self.app.stop()
        self.start_app()
        self.assertEqual(self.inbox(), [self.row])
        self.assertEqual(self.waiting(), [vault_id])
        page.shots("received-vault-after-restart", "pair-relay-inbox-list")

        self.open_row()
        wait_until(lambda: page.shown("app-panel-open"), what="the Open panel")
        self.assertEqual(page.element("vault-decrypt-input").get_property("value"), vault)
        wait_until(lambda: self.waiting() == [], what="the relay to let the opened vault go")
        page.type("vault-decrypt-password", PHRASE)
        page.click("vault-decrypt-submit")
        page.wait_text("vault-decrypt-status", lambda t: t == "Decrypted successfully",
                       "the opened vault")
        self.assertEqual(page.text("vault-decrypt-result-text"), VAULT_TEXT)
        page.shots("received-vault-opened", "vault-decrypt-result")
        self.assertEqual(self.inbox(), [])
        self.assertEqual(page.text("pair-relay-inbox-list"), "No pending envelopes.")

    def test_a_wrong_seal_phrase_keeps_the_vault_on_the_relay(self):
        page = self.page
        vault = page.js(LOCK, VAULT_TEXT, PHRASE)
        sealed = self.app.invoke("seal_vault_cmd",
                                 {"innerVaultJson": vault, "sealPhrase": SEAL_PHRASE})["value"]
        vault_id = self.relay.put(self.own_hex, self.ann_hex, vault_payload(sealed))
        self.assertEqual(self.inbox(), [self.row])

        self.open_row()
        prompt = page.alert()
        self.assertTrue(prompt.text.startswith("This message has an extra seal."), prompt.text)
        prompt.send_keys("not the seal phrase")
        prompt.accept()
        refused = page.alert()
        self.assertEqual(refused.text, "Unseal failed: seal decrypt failed: wrong phrase or tampered")
        save_screen("received-vault-wrong-seal-phrase.png")
        refused.accept()
        self.assertTrue(page.shown("app-panel-pair"))
        self.assertEqual(self.waiting(), [vault_id])

        self.open_row()
        prompt = page.alert()
        prompt.send_keys(SEAL_PHRASE)
        prompt.accept()
        wait_until(lambda: page.shown("app-panel-open"), what="the Open panel")
        self.assertEqual(page.element("vault-decrypt-input").get_property("value"), vault)
        wait_until(lambda: self.waiting() == [], what="the relay to let the opened vault go")


if __name__ == "__main__":
    unittest.main()
