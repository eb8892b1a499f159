"""The identity backup as the way back, with a real GNOME keyring: uvo-cmd
with `--keychain system` inside tests/pairing/with_secret_service.sh, which
gives it a private session bus and an unlocked keyring of its own.

- An identity item that holds 31 bytes (written by another program under the
  item's own attributes) fails every use of the identity with the keychain's
  text, and the user's own backup restores the device.
- With the login keyring deleted and made anew, the identity's secret is
  gone: the device says so and names the import, which restores it.

After each case, the keychain holds exactly the identity item, holding the
secret of the key that peers.json names.
"""

import os
import subprocess
import sys
import time
import unittest

import gi

gi.require_version("Gio", "2.0")
from gi.repository import GLib  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from keychain_items import (IDENTITY, LOGIN, call, call_once, connect,  # noqa: E402
                            identity_fault, keyring_pid)
from uvo_runner import Runner  # noqa: E402

APP_ID = os.environ["UVO_APP_IDENTIFIER"]
PHRASE = "correct horse battery staple"
GONE = ("the keychain no longer holds this device's identity secret; "
        "import your identity backup again")
DEADLINE = 30


def store_item(secret):
    """Writes the identity item as another program would, under its own
    attributes, replacing it."""
    attributes = {"service": APP_ID, "account": IDENTITY, "xdg:schema": APP_ID + ".identity"}
    properties = {"org.freedesktop.Secret.Item.Label": GLib.Variant("s", "edited"),
                  "org.freedesktop.Secret.Item.Attributes": GLib.Variant("a{ss}", attributes)}
    bus = connect()
    try:
        _, session = call(bus, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                          "OpenSession", GLib.Variant("(sv)", ("plain", GLib.Variant("s", ""))),
                          "(vo)")
        call(bus, LOGIN, "org.freedesktop.Secret.Collection", "CreateItem",
             GLib.Variant("(a{sv}(oayays)b)",
                          (properties, (session, b"", secret, "application/octet-stream"), True)),
             "(oo)")
    finally:
        bus.close_sync(None)


def remake_login_keyring():
    """Deletes the login keyring, then starts a keyring daemon in place of the
    running one, which makes a new, empty login keyring, unlocked."""
    call_once(None, LOGIN, "org.freedesktop.Secret.Collection", "Delete", GLib.Variant("()", ()),
              "(o)")
    before = keyring_pid()
    subprocess.run("echo | gnome-keyring-daemon --replace --unlock --components=secrets >/dev/null",
                   shell=True, check=True, timeout=DEADLINE)
    deadline = time.monotonic() + DEADLINE
    while True:
        try:
            if keyring_pid() not in (0, before):
                return
        except GLib.Error:
            pass
        if time.monotonic() > deadline:
            raise AssertionError("no new keyring daemon took over")
        time.sleep(0.05)


class TheWayBack(unittest.TestCase):
    def setUp(self):
        self.runner = Runner(None, "--keychain", "system")
        self.own = self.runner.value("pairing_own_public_hex")
        self.backup = self.runner.value("export_identity_backup", {"passphrase": PHRASE})

    def tearDown(self):
        self.runner.cleanup()

    def assert_restored(self):
        imported = self.runner.call("import_identity_backup",
                                    {"envelopeJson": self.backup, "passphrase": PHRASE})
        self.assertTrue(imported["ok"], imported)
        self.assertEqual(self.runner.value("pairing_own_public_hex"), self.own)
        self.assertEqual(
            identity_fault(APP_ID, os.path.join(self.runner.data_dir, "peers.json")), "")

    def test_an_item_of_31_bytes_does_not_block_the_import(self):
        store_item(b"\x07" * 31)
        for cmd in ("pairing_own_public_hex", "relay_fetch_inbox"):
            with self.subTest(cmd):
                self.assertEqual(self.runner.call(cmd), {
                    "ok": False, "error": "keychain: secret wrong length 31 (expected 32)"})
        self.assert_restored()

    def test_a_login_keyring_made_anew_names_the_way_back(self):
        remake_login_keyring()
        for cmd in ("pairing_own_public_hex", "relay_fetch_inbox"):
            with self.subTest(cmd):
                self.assertEqual(self.runner.call(cmd), {"ok": False, "error": GONE})
        self.assert_restored()


if __name__ == "__main__":
    unittest.main()
