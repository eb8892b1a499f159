"""The real keychain at the first launch, in the real window: the app started
as users start it (`--keychain system`) on a session bus of the test's own,
on which only what the test starts can answer:

- a GNOME keyring, unlocked, as tests/pairing/with_secret_service.sh runs it:
  the first launch creates the identity, its secret lies in the keychain item
  (service = the application identifier, account "static-private-key") and
  nowhere in the data folder, and a second launch reads the same identity;
- no Secret Service, and one that refuses every call: Lock and Open work, the
  Pair tab shows the keychain's failure, the Chat tab's poll fails with it,
  and no identity is recorded without its secret;
- one whose prompt nobody answers: the window stays responsive while the
  keychain call waits, and quitting ends the app all the same;
- a GNOME keyring that stops answering (SIGSTOP): the commands that need it
  fail within 30 seconds with its text while the others answer at once, and
  the identity is the same once it answers again, and at the next start.
"""

import base64
import contextlib
import os
import signal
import subprocess
import sys
import unittest

from nacl.bindings import crypto_scalarmult_base

HERE = os.path.dirname(os.path.abspath(__file__))
SUPPORT = os.path.join(os.path.dirname(HERE), "support")
sys.path.insert(0, HERE)
sys.path.insert(0, SUPPORT)
from keychain_bus import (SECRETS, KeychainWindowTest, app_process, first_line,  # noqa: E402
                          start_gnome_keyring, stop_process)
from secret_service_stand_in import REFUSAL  # noqa: E402
from uvo_e2e import (APP_IDENTIFIER, b64url, b64url_decode, focus, has_ended,  # noqa: E402
                     wait_until, wait_window)

PYTHON = "/usr/bin/python3"
STAND_IN_SERVICE = os.path.join(SUPPORT, "secret_service_stand_in.py")
# What libsecret reports when nothing on the bus owns the Secret Service's name.
NO_SERVICE = f"The name {SECRETS} was not provided by any .service files"

# Prints the identity's keychain item as hex, or "absent"; run on the bus
# named by DBUS_SESSION_BUS_ADDRESS.
_READ_ITEM = """
import sys, gi
gi.require_version("Secret", "1")
from gi.repository import Secret
schema = Secret.Schema.new("uvo.test", Secret.SchemaFlags.DONT_MATCH_NAME,
    {"service": Secret.SchemaAttributeType.STRING, "account": Secret.SchemaAttributeType.STRING})
items = Secret.password_search_sync(schema, {"service": sys.argv[1], "account": "static-private-key"},
    Secret.SearchFlags.ALL | Secret.SearchFlags.UNLOCK | Secret.SearchFlags.LOAD_SECRETS, None)
print(" ".join(item.retrieve_secret_sync(None).get().hex() for item in items) or "absent")
"""


def start_broken_service(bus, mode):
    service = bus.spawn([PYTHON, STAND_IN_SERVICE, mode], stdout=subprocess.PIPE)
    what = f"secret_service_stand_in.py {mode}"
    if first_line(service, what) != "ready":
        raise RuntimeError(f"{what} did not start")
    return service


def keychain_item(bus):
    """The identity's keychain item as bytes, or None."""
    found = subprocess.run([PYTHON, "-c", _READ_ITEM, APP_IDENTIFIER], env=bus.env(),
                           capture_output=True, text=True, timeout=60, check=True)
    text = found.stdout.strip()
    return None if text == "absent" else bytes.fromhex(text)


def files_holding(root, secret):
    """The files below root that hold the secret in any of its encodings."""
    forms = [secret, secret.hex().encode(), b64url(secret).encode(),
             base64.b64encode(secret).rstrip(b"=")]
    holding = []
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            with contextlib.suppress(OSError), open(path, "rb") as f:
                content = f.read()
                if any(form in content for form in forms):
                    holding.append(os.path.relpath(path, root))
    return holding


class GnomeKeyringTest(KeychainWindowTest):
    def test_the_first_launch_keeps_the_secret_in_the_keychain_and_the_second_reads_it(self):
        start_gnome_keyring(self.bus)
        self.assertIsNone(keychain_item(self.bus), "a fresh keyring holds no identity")

        first = self.launch()
        # The chat screen asks for the own key at load: that creates the identity.
        identity = wait_until(lambda: self.stored_identity(first), what="the identity")
        public = b64url_decode(identity["public"])
        self.assertEqual(identity["secret"], "")
        secret = keychain_item(self.bus)
        self.assertIsNotNone(secret)
        self.assertEqual(len(secret), 32)
        self.assertEqual(crypto_scalarmult_base(secret), public)
        first.stop()
        self.assertEqual(files_holding(self.root, secret), [])

        second = self.launch()
        own = second.invoke("pairing_own_public_hex")
        self.assertEqual(own, {"ok": True, "value": public.hex()})
        self.assertEqual(self.stored_identity(second), identity)
        self.assertEqual(keychain_item(self.bus), secret)


class UnusableKeychainTest(KeychainWindowTest):
    # (what is on the bus, what libsecret reports)
    CASES = [(None, NO_SERVICE), ("refuse", REFUSAL)]

    def test_the_vault_works_and_the_tabs_name_the_keychain(self):
        for mode, cause in self.CASES:
            with self.subTest(service=mode or "none"):
                self.new_session()
                if mode:
                    start_broken_service(self.bus, mode)
                app = self.launch()
                failure = "keychain store: " + cause
                self.assertEqual(self.lock_and_open(app.page, "still works"), "still works")
                self.assertEqual(self.show_qr_status(app.page), failure)
                # The Chat tab shows no text for a failed poll; its screen
                # keeps the poll's error for the log.
                app.page.tab("chat")
                self.assertEqual(wait_until(lambda: app.page.js("return window._lastRelayErr"),
                                            what="the chat screen's relay poll"), failure)
                self.assertIsNone(self.stored_identity(app), "no identity without its secret")


# Runs the commands side by side; each one's answer and when it came.
_SIDE_BY_SIDE = """
const [calls, done] = arguments;
const start = performance.now();
Promise.all(calls.map(([cmd, args]) => window.__UVO__.core.invoke(cmd, args).then(
    value => ({ok: true, seconds: (performance.now() - start) / 1000}),
    error => ({ok: false, error: String(error), seconds: (performance.now() - start) / 1000}))))
  .then(done);
"""

# A command that needs the keychain gives up on one that does not answer
# within this; the others do not wait for it.
KEYCHAIN_BOUND = 30
PROMPT_ANSWER = 3


class StoppedKeyringTest(KeychainWindowTest):
    def test_a_keyring_that_stops_answering_costs_time_but_never_the_identity(self):
        keyring = start_gnome_keyring(self.bus)
        app = self.launch()
        identity = wait_until(lambda: self.stored_identity(app), what="the identity")
        secret = keychain_item(self.bus)
        own_key = app.invoke("pairing_own_public_hex")
        self.assertTrue(own_key["ok"], own_key)
        phrase = "correct horse battery staple"
        backup = app.invoke("export_identity_backup", {"passphrase": phrase})
        self.assertTrue(backup["ok"], backup)

        needs_keychain = [("import_identity_backup",
                           {"envelopeJson": backup["value"], "passphrase": phrase}),
                          ("pairing_own_public_hex", {}),
                          ("pairing_safety_number", {"peerId": "00" * 32})]
        needs_none = [("pairing_peers_list", {}), ("identity_backup_status", {}),
                      ("chat_get_history", {"peerId": "00" * 32})]
        stop_process(keyring.pid)
        try:
            answers = app.run_async(_SIDE_BY_SIDE, needs_keychain + needs_none)
        finally:
            os.kill(keyring.pid, signal.SIGCONT)
        for (cmd, _), answer in zip(needs_keychain, answers[:len(needs_keychain)]):
            with self.subTest(cmd):
                self.assertFalse(answer["ok"], answer)
                self.assertTrue(answer["error"].startswith("keychain"), answer)
                self.assertLess(answer["seconds"], KEYCHAIN_BOUND, answer)
        for (cmd, _), answer in zip(needs_none, answers[len(needs_keychain):]):
            with self.subTest(cmd):
                self.assertTrue(answer["ok"], answer)
                self.assertLess(answer["seconds"], PROMPT_ANSWER, answer)

        self.assertEqual(app.invoke("pairing_own_public_hex"), own_key)
        self.assertEqual(self.stored_identity(app), identity)
        self.assertEqual(keychain_item(self.bus), secret)
        app.stop()
        again = self.launch()
        self.assertEqual(again.invoke("pairing_own_public_hex"), own_key)


class UnansweredPromptTest(KeychainWindowTest):
    def test_the_window_answers_while_the_keychain_waits_for_a_prompt(self):
        start_broken_service(self.bus, "prompt")
        app = self.launch()
        # The chat screen's own-key call waits in the keychain from the start.
        self.assertEqual(self.lock_and_open(app.page, "still works"), "still works")
        app.page.tab("pair")
        # The backup status is answered on the main thread.
        app.page.wait_text("identity-backup-status-text",
                           lambda t: t not in ("", "Checking backup status…"), "the backup status")
        self.assertEqual(app.invoke("pairing_peers_list"), {"ok": True, "value": []})
        self.assertIsNone(self.stored_identity(app))

    def test_quitting_ends_the_app_while_the_keychain_waits_for_a_prompt(self):
        service = start_broken_service(self.bus, "prompt")
        app = self.launch()
        pid = app_process(app)
        # The chat screen's own-key call is waiting on the prompt.
        self.assertEqual(first_line(service, "the prompt"), "prompting")
        focus(wait_window("^UVO$", pid=pid))
        subprocess.run(["xdotool", "key", "ctrl+q"], check=True)
        wait_until(lambda: has_ended(pid), what="the app to end")
        self.assertIsNone(self.stored_identity(app))


if __name__ == "__main__":
    unittest.main()
