"""The Lock and Open panels in the real app: lock a message, read the vault
back, open it again, refuse a wrong phrase, open a vault written outside the
page, and keep outside text as text. Screenshots go to the artifacts folder."""

import hashlib
import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from uvo_e2e import WINDOW_SIZES as SIZES, AppTestCase  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
CROSS_READER = os.path.join(HERE, "..", "page", "cross_reader.py")
HOSTILE = 'hi <img src=x onerror="window.__pwned=1"> </pre><script>window.__pwned=2</script> bye'


def canonical(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode()


class PageVaultTest(AppTestCase):
    # helpers

    def classes(self, element_id):
        return self.page.element(element_id).get_attribute("class").split()

    def wait_ready(self):
        badge = self.page.wait_text(
            "vault-load-status", lambda t: t not in ("Starting up...", "Loading crypto module..."),
            "the start-up badge")
        self.assertEqual(badge, "Ready")
        self.assertIn("ready", self.classes("vault-load-status"))

    def lock(self, message):
        self.page.tab("lock")
        self.page.element("vault-encrypt-message").send_keys(message)
        self.page.click("vault-pw-generate")
        phrase = self.page.element("vault-encrypt-password").get_property("value")
        self.page.click("vault-lock-preset-quick")
        self.page.click("vault-encrypt-submit")
        status = self.page.wait_text("vault-encrypt-status",
                                     lambda t: t not in ("", "Encrypting..."), "the lock")
        self.assertEqual(status, "Locked! Save the box file and remember your secret phrase.")
        return phrase

    def open_box(self, text, phrase):
        return self.page.open_vault(text, phrase)

    def fresh_page(self, size):
        self.app.resize(*size)
        self.driver.refresh()
        self.app.wait_for_page()
        self.wait_ready()

    # tests

    def test_start_up(self):
        self.fresh_page(SIZES["default"])
        self.assertTrue(self.page.element("vault-decrypt-submit").is_enabled())
        self.assertFalse(self.page.element("vault-encrypt-submit").is_enabled())
        self.assertTrue(self.page.js("return uvoVault.runsOnWebAssembly()"))

    def test_lock_then_open_in_the_real_window(self):
        for name, size in SIZES.items():
            with self.subTest(size=name):
                self.fresh_page(size)
                self.page.element("vault-encrypt-message").send_keys("A note for later")
                self.page.screenshot(f"lock-before-{name}.png", "app-panel-lock")
                self.page.element("vault-encrypt-message").clear()

                phrase = self.lock(HOSTILE)
                self.assertNotIn("vault-hidden",
                                 self.classes("vault-encrypt-result"))
                document = self.page.text("vault-encrypt-result-json")
                doc = json.loads(document)
                self.assertEqual(document, json.dumps(doc, indent=2, ensure_ascii=False))
                self.assertEqual(doc["schema"], "KAP-DORN-VX-VAULT-V2")
                self.assertEqual((doc["kdf"]["opslimit"], doc["kdf"]["memlimit"]), (1, 32 << 20))
                envelope_id = self.page.text("vault-encrypt-result-envelope-id")
                self.assertEqual(envelope_id, hashlib.sha256(canonical(doc)).hexdigest())
                self.assertEqual(
                    self.page.element("vault-encrypt-message").get_property("value"), "")
                self.page.screenshot(f"lock-after-{name}.png", "vault-encrypt-result")

                self.assertEqual(self.open_box(document, phrase), "Decrypted successfully")
                self.assertEqual(self.page.text("vault-decrypt-result-text"), HOSTILE)
                self.assertEqual(self.page.js(
                    "return [window.__pwned === undefined,"
                    " document.querySelectorAll('#vault-decrypt-result-text *').length]"),
                    [True, 0])
                self.assertTrue(self.page.text("vault-decrypt-result-meta").startswith(
                    "Mode: your own note  |  Created: " + doc["created_at"]))
                self.page.screenshot(f"open-result-{name}.png", "vault-decrypt-result")

                self.assertEqual(self.open_box(document, phrase + "x"),
                                 "Could not decrypt: wrong phrase or tampered vault")
                self.assertIn("app-status-err",
                              self.classes("vault-decrypt-status"))

    def test_save_and_copy_hand_the_texts_to_the_host(self):
        self.fresh_page(SIZES["default"])
        phrase = self.lock("saved through the host")
        doc = json.loads(self.page.text("vault-encrypt-result-json"))
        envelope_id = self.page.text("vault-encrypt-result-envelope-id")
        # Record what the page offers: each Blob and the name on the clicked link.
        self.page.js("""
            window.__offered = [];
            const make = URL.createObjectURL;
            URL.createObjectURL = function (blob) {
              const url = make.call(URL, blob);
              window.__offered.push({url: url, blob: blob});
              return url;
            };
            window.addEventListener('click', (ev) => {
              const a = ev.target.closest && ev.target.closest('a[download]');
              if (a && !a.hasAttribute('data-vault-passthrough')) window.__offered.push({name: a.getAttribute('download'), href: a.href});
            }, true);""")
        self.page.click("vault-download-btn")
        self.page.click("vault-recovery-btn")
        offered = self.app.run_async("""
            const done = arguments[0];
            Promise.all(window.__offered.map(async (o) => o.blob
              ? {url: o.url, type: o.blob.type, text: await o.blob.text()} : o)).then(done);""")
        blobs = [o for o in offered if "text" in o]
        links = [o for o in offered if "name" in o]
        self.assertEqual(len(blobs), 2)
        self.assertEqual([link["href"] for link in links], [b["url"] for b in blobs])
        self.assertRegex(links[0]["name"], r"^vault-\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d-\d{3}\.vault\.json$")
        self.assertRegex(links[1]["name"], r"^vault-recovery-\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d-\d{3}\.txt$")
        self.assertEqual(blobs[0]["type"], "application/json")
        self.assertEqual(json.loads(blobs[0]["text"]), doc)
        self.assertEqual(blobs[1]["type"], "text/plain;charset=utf-8")
        sheet = blobs[1]["text"]
        self.assertIn("      " + envelope_id + "\n", sheet)
        # The sheet opens like the file does.
        self.assertEqual(self.open_box(sheet, phrase), "Decrypted successfully")
        self.assertEqual(self.page.text("vault-decrypt-result-text"), "saved through the host")
        # Copy goes to the host's clipboard command; its refusal text is shown.
        self.page.tab("lock")
        self.page.click("vault-copy-btn")
        status = self.page.wait_text("vault-encrypt-status", lambda t: "cop" in t.lower(),
                                     "the copy")
        self.assertTrue(status == "Copied vault text to clipboard" or
                        (status.startswith("Could not copy: ") and len(status) > 16), status)

    def test_opens_a_vault_written_outside_the_page(self):
        self.fresh_page(SIZES["default"])
        message = "written by the outside reader — ünïcödé"
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "outside.vault.json")
            subprocess.run(["/usr/bin/python3", CROSS_READER, "lock", path, "share", "1",
                            str(8 << 20)], input=json.dumps({"message": message,
                                                             "phrase": "outside phrase"}),
                           text=True, check=True, capture_output=True)
            with open(path, encoding="utf-8") as f:
                text = f.read()
        self.assertEqual(self.open_box(text, "outside phrase"), "Decrypted successfully")
        self.assertEqual(self.page.text("vault-decrypt-result-text"), message)
        self.assertTrue(
            self.page.text("vault-decrypt-result-meta").startswith("Mode: shared with you"))

    def test_file_names_and_markup_in_statuses_stay_text(self):
        self.fresh_page(SIZES["default"])
        self.assertEqual(self.open_box('{"schema": "<b>x</b><img src=x onerror=window.__pwned=3>"}',
                                       "p"),
                         'Unsupported vault schema: "<b>x</b><img src=x onerror=window.__pwned=3>"'
                         " (expected KAP-DORN-VX-VAULT-V2 or KAP-DORN-VX-VAULT-V1)")
        self.assertEqual(self.page.js(
            "return [window.__pwned === undefined,"
            " document.querySelectorAll('#vault-decrypt-status *').length]"), [True, 0])


    def test_a_long_value_from_the_box_is_quoted_cut(self):
        self.fresh_page(SIZES["default"])
        self.assertEqual(self.open_box(json.dumps({"schema": "a" * (1 << 20)}), "p"),
                         'Unsupported vault schema: "' + "a" * 256 + '…"'
                         " (expected KAP-DORN-VX-VAULT-V2 or KAP-DORN-VX-VAULT-V1)")


if __name__ == "__main__":
    unittest.main()
