"""The keychain's outcomes as a device meets them: uvo-cmd with
`--keychain system` on a private session bus (tests/pairing/with_private_bus.sh)
whose Secret Service is the stand-in (tests/support/secret_service_stand_in.py).

- A dismissed prompt before the first store fails the command with the
  keyring's words and records no identity; the next attempt asks again, and
  once the prompt is accepted it works. No form of the prompt's end leaves
  the command waiting.
- A dismissed unlock of a stored identity is not an empty keychain: the
  command says so, and nothing new is made.
- A keychain store of an import that is carried out only after the app gave
  up on it, or after the app was killed before its store's rename, costs the
  device nothing: it speaks with the key that peers.json names, at once and
  at its next start, without the backup.
- The time a user takes at the unlock prompt of an import counts against no
  later call of it, on a keyring that takes 30 ms a call.
- An import whose store of the backup's secret is refused leaves no second
  copy of the old secret, nor does one whose kept copy could not be removed,
  once the identity is next used.
- A uvo-cmd whose input ends while a prompt is open never dismisses it.

After each case, the keychain holds exactly the identity item, holding the
secret of the key that peers.json names.
"""

import json
import os
import select
import subprocess
import sys
import unittest

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from keychain_items import identity_fault  # noqa: E402
from uvo_runner import Runner  # noqa: E402

PYTHON = "/usr/bin/python3"
STAND_IN = os.path.join(HERE, "..", "support", "secret_service_stand_in.py")
DISMISSED = "the keyring's prompt was dismissed"
IDENTITY = "static-private-key"
KEPT = "static-private-key.kept"
PHRASE = "correct horse battery staple"
APP_ID = os.environ["UVO_APP_IDENTIFIER"]
COLLECTION = "/org/freedesktop/secrets/collection/login"
REFUSED_ITEM = "the test keyring refuses this item"
# Each command gives up on the keychain after this many seconds.
KEYCHAIN_WAIT = 3
SYSTEM_KEYCHAIN = ("--keychain", "system", "--keychain-wait", str(KEYCHAIN_WAIT))
DEADLINE = 30


class StandIn:
    """The stand-in Secret Service on this test's bus."""

    def __init__(self, *args):
        self.proc = subprocess.Popen([PYTHON, STAND_IN, *args], stdout=subprocess.PIPE, text=True)
        self.expect("ready")

    def expect(self, wanted):
        """Waits for the line it prints, passing over the others."""
        while True:
            ready, _, _ = select.select([self.proc.stdout], [], [], DEADLINE)
            line = self.proc.stdout.readline().strip() if ready else ""
            if not line:
                raise AssertionError(f"the stand-in never printed {wanted!r}")
            if line == wanted:
                return

    def call(self, method, args=None, interface="org.example.Keyring.Debug"):
        """The unpacked answer of a call on the service's object."""
        bus = Gio.bus_get_sync(Gio.BusType.SESSION)
        return bus.call_sync("org.freedesktop.secrets", "/org/freedesktop/secrets", interface,
                             method, args, None, Gio.DBusCallFlags.NONE, DEADLINE * 1000,
                             None).unpack()

    def secret(self, account):
        """What the item of that account holds; empty when there is none."""
        return bytes(self.call("Secret", GLib.Variant("(s)", (account,)))[0])

    def stop(self):
        self.proc.terminate()
        self.proc.wait(DEADLINE)
        self.proc.stdout.close()


class KeychainOutcomes(unittest.TestCase):
    def setUp(self):
        self.runners = []
        self.stand_in = None

    def tearDown(self):
        for runner in self.runners:
            runner.cleanup()
        if self.stand_in:
            self.stand_in.stop()

    def keyring(self, *options):
        if self.stand_in:
            self.stand_in.stop()
        self.stand_in = StandIn("keyring", *options)
        return self.stand_in

    def runner(self, data_dir=None, *flags):
        runner = Runner(data_dir, *(flags or SYSTEM_KEYCHAIN))
        self.runners.append(runner)
        return runner

    def restarted(self, runner):
        self.assertEqual(runner.close(), 0, runner.errors())
        return self.runner(runner.data_dir)

    def lock(self, keyring):
        keyring.call("Lock", GLib.Variant("(ao)", ([COLLECTION],)),
                     interface="org.freedesktop.Secret.Service")

    def assert_only_the_stored_identity(self, runner):
        self.assertEqual(identity_fault(APP_ID, os.path.join(runner.data_dir, "peers.json")), "")

    def identity(self, runner):
        path = os.path.join(runner.data_dir, "peers.json")
        if not os.path.exists(path):
            return None
        with open(path, encoding="utf-8") as f:
            return json.load(f).get("own_identity")

    def other_backup(self):
        """A backup of another device's identity."""
        other = self.runner(None, "--keychain", "memory")
        other.value("pairing_own_public_hex")
        return other.value("export_identity_backup", {"passphrase": PHRASE})

    def test_a_dismissed_store_records_nothing_and_the_next_attempt_works(self):
        show_qr = {"name": "Ann", "device": "laptop"}
        for end in ("dismiss", "dismiss-empty", "wrong-type", "wrong-signature"):
            with self.subTest(end):
                keyring = self.keyring("--prompt-on", "create", "--answer", end)
                runner = self.runner()
                refused = runner.call("pairing_show_qr", show_qr, timeout=DEADLINE)
                self.assertFalse(refused["ok"], refused)
                self.assertTrue(refused["error"].startswith("keychain store: "), refused)
                if end.startswith("dismiss"):
                    self.assertEqual(refused["error"], "keychain store: " + DISMISSED)
                self.assertIsNone(self.identity(runner), "an identity without its secret")

                keyring.call("SetAnswer", GLib.Variant("(s)", ("accept",)))
                shown = runner.value("pairing_show_qr", show_qr)
                self.assertIsNotNone(self.identity(runner))
                self.assertEqual(runner.value("pairing_own_public_hex"), shown["own_public_hex"])
                again = self.restarted(runner)
                self.assertEqual(again.value("pairing_own_public_hex"), shown["own_public_hex"])

    def test_a_dismissed_unlock_is_not_an_empty_keychain(self):
        keyring = self.keyring("--prompt-on", "unlock", "--answer", "dismiss")
        runner = self.runner()
        own = runner.value("pairing_own_public_hex")
        identity = self.identity(runner)
        self.lock(keyring)
        for cmd in ("pairing_own_public_hex", "relay_fetch_inbox"):
            with self.subTest(cmd):
                answer = runner.call(cmd, timeout=DEADLINE)
                self.assertEqual(answer, {"ok": False, "error": "keychain load: " + DISMISSED})
        self.assertEqual(self.identity(runner), identity)
        keyring.call("SetAnswer", GLib.Variant("(s)", ("accept",)))
        self.assertEqual(runner.value("pairing_own_public_hex"), own)

    def test_a_store_carried_out_after_the_app_gave_up_costs_nothing(self):
        keyring = self.keyring()
        runner = self.runner()
        own = runner.value("pairing_own_public_hex")
        backup = self.other_backup()
        keyring.call("Hold", GLib.Variant("(s)", (IDENTITY,)))
        answer = runner.call("import_identity_backup",
                             {"envelopeJson": backup, "passphrase": PHRASE},
                             timeout=KEYCHAIN_WAIT + DEADLINE)
        self.assertEqual(answer, {"ok": False, "error": "keychain store: Timeout was reached"})
        self.assert_torn_then_mended(keyring, runner, own)
        self.assertEqual(self.restarted(runner).value("pairing_own_public_hex"), own)

    def assert_torn_then_mended(self, keyring, runner, own):
        """The held store lands: the keychain holds the backup's secret, the
        old one kept; the next use puts the old one back and drops the copy."""
        secret = keyring.secret(KEPT)
        self.assertEqual(len(secret), 32)
        keyring.call("Release")
        self.assertNotIn(keyring.secret(IDENTITY), (b"", secret), "the late store did not land")
        self.assertEqual(runner.value("pairing_own_public_hex"), own)
        self.assertEqual(keyring.secret(IDENTITY), secret)
        self.assertEqual(keyring.secret(KEPT), b"")
        self.assert_only_the_stored_identity(runner)

    def test_a_kill_between_the_keychain_and_the_store_costs_nothing(self):
        keyring = self.keyring()
        runner = self.runner()
        own = runner.value("pairing_own_public_hex")
        identity = self.identity(runner)
        backup = self.other_backup()
        keyring.call("Hold", GLib.Variant("(s)", (IDENTITY,)))
        runner.send("import_identity_backup", {"envelopeJson": backup, "passphrase": PHRASE})
        keyring.expect("holding")
        runner.proc.kill()
        runner.proc.wait(DEADLINE)
        runner.proc.stdin.close()
        self.assertEqual(self.identity(runner), identity)
        self.assert_torn_then_mended(keyring, self.runner(runner.data_dir), own)


    def test_the_time_at_an_imports_prompt_counts_against_none_of_its_calls(self):
        keyring = self.keyring("--prompt-on", "unlock", "--answer-after", str(KEYCHAIN_WAIT + 1),
                               "--call-delay", "30")
        runner = self.runner()
        runner.value("pairing_own_public_hex")
        backup = self.other_backup()
        self.lock(keyring)
        imported = runner.call("import_identity_backup",
                               {"envelopeJson": backup, "passphrase": PHRASE}, timeout=DEADLINE)
        self.assertTrue(imported["ok"], imported)
        self.assertEqual(runner.value("pairing_own_public_hex"), imported["value"]["own_public_hex"])
        self.assert_only_the_stored_identity(runner)

    def test_a_refused_store_of_the_backups_secret_leaves_no_second_copy(self):
        keyring = self.keyring()
        runner = self.runner()
        own = runner.value("pairing_own_public_hex")
        backup = self.other_backup()
        keyring.call("Refuse", GLib.Variant("(ss)", ("CreateItem", IDENTITY)))
        answer = runner.call("import_identity_backup",
                             {"envelopeJson": backup, "passphrase": PHRASE})
        self.assertEqual(answer, {"ok": False, "error": "keychain store: " + REFUSED_ITEM})
        self.assertEqual(len(keyring.secret(KEPT)), 0, "a second copy is left")
        self.assertEqual(runner.value("pairing_own_public_hex"), own)
        self.assert_only_the_stored_identity(runner)

    def test_a_kept_copy_that_an_import_could_not_remove_goes_at_the_next_use(self):
        keyring = self.keyring()
        runner = self.runner()
        runner.value("pairing_own_public_hex")
        backup = self.other_backup()
        # As a keyring that went away while the import removed the kept copy.
        refusal = GLib.Variant("(ss)", ("Delete", KEPT))
        keyring.call("Refuse", refusal)
        imported = runner.value("import_identity_backup",
                                {"envelopeJson": backup, "passphrase": PHRASE})
        self.assertEqual(len(keyring.secret(KEPT)), 32)
        keyring.call("Allow", refusal)
        self.assertEqual(runner.value("pairing_own_public_hex"), imported["own_public_hex"])
        self.assertEqual(len(keyring.secret(KEPT)), 0, "a second copy is left")
        self.assert_only_the_stored_identity(runner)

    def test_input_that_ends_while_a_prompt_is_open_dismisses_nothing(self):
        keyring = self.keyring("--prompt-on", "create", "--answer", "never")
        runner = self.runner(None, *SYSTEM_KEYCHAIN, "--keychain-prompt-wait", "2")
        runner.send("pairing_own_public_hex")
        keyring.expect("prompting")
        self.assertEqual(runner.close(DEADLINE), 0, runner.errors())
        self.assertEqual(runner.answer(), {"ok": False,
                                           "error": "keychain store: the keyring's prompt was "
                                                    "not answered"})
        self.assertNotIn("Dismiss", keyring.call("Calls")[0])


if __name__ == "__main__":
    unittest.main()
