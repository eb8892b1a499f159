"""The command layer from the page of the real app: commands reach their
bodies through the bridge, with the real start-up step behind them."""

import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
from uvo_e2e import UvoApp, children_of, focus, wait_until, wait_window  # noqa: E402

# The app built against a relay on 127.0.0.1: the chat screen polls the relay
# at load, and no test resolves an outside name.
APP = os.environ["UVO_CMD_E2E_APP"]


class CommandsFromThePage(unittest.TestCase):
    def setUp(self):
        self.app = UvoApp(binary=APP)
        self.app.start()
        self.app.wait_for_page()

    def tearDown(self):
        self.app.stop()

    def test_peer_commands_reach_their_bodies(self):
        own = self.app.invoke("pairing_own_public_hex")
        self.assertTrue(own["ok"], own)
        self.assertRegex(own["value"], "^[0-9a-f]{64}$")
        self.assertEqual(self.app.invoke("pairing_peers_list"), {"ok": True, "value": []})
        refused = self.app.invoke("pairing_unpair", {"peerId": 5})
        self.assertFalse(refused["ok"])
        self.assertIn("invalid args `peerId` for command `pairing_unpair`", refused["error"])
        with open(os.path.join(self.app.data_dir, "peers.json")) as f:
            self.assertEqual(json.load(f)["own_identity"]["secret"], "")

    def test_chat_and_relay_commands_reach_their_bodies(self):
        self.assertEqual(self.app.invoke("chat_unread_counts"), {"ok": True, "value": {}})
        self.assertEqual(self.app.invoke("chat_get_history", {"peerId": "nobody"}),
                         {"ok": True, "value": []})
        # The ids are read once the relay's address is known, before anything is sent.
        self.assertEqual(self.app.invoke("relay_ack_envelopes", {"idsHex": ["a" * 31]}),
                         {"ok": False, "error": "envelope id hex wrong length: 31"})
        refused = self.app.invoke("chat_send", {"peerId": "nobody"})
        self.assertFalse(refused["ok"])
        self.assertIn("invalid args `text` for command `chat_send`", refused["error"])

    def test_pairing_commands_reach_their_bodies(self):
        qr = self.app.invoke("pairing_show_qr", {"name": "Ann", "device": "laptop"})
        self.assertTrue(qr["ok"], qr)
        self.assertEqual(set(qr["value"]), {"qr_text", "qr_svg", "own_public_hex", "listen_port"})
        self.assertTrue(qr["value"]["qr_svg"].startswith("<svg"))
        self.assertEqual(qr["value"]["own_public_hex"],
                         self.app.invoke("pairing_own_public_hex")["value"])
        preview = self.app.invoke("pairing_preview_invite", {"qrText": qr["value"]["qr_text"]})
        self.assertEqual(preview["value"]["name"], "Ann")
        self.assertEqual(self.app.invoke("pairing_preview_invite", {"qrText": "not an invite"}), {
            "ok": False, "error": "malformed invite: base64url decode: Invalid symbol 32, offset 3."})
        self.assertEqual(self.app.invoke("pairing_accept_invite",
                                         {"qrText": "", "ownName": "Bo", "ownDevice": "phone"}),
                         {"ok": False, "error": "cbor: decode: unexpected end of input at offset 0"})
        unknown = "ab" * 32
        self.assertEqual(self.app.invoke("pairing_send_vault", {
            "peerId": unknown, "vaultBytes": [1, 2], "filename": "v.json", "note": None}),
            {"ok": False, "error": "unknown peer: " + unknown})

    def test_quit_with_a_responder_waiting_ends_the_app(self):
        self.assertTrue(self.app.invoke("pairing_show_qr", {"name": "Ann", "device": "laptop"})["ok"])
        [app_pid] = children_of(self.app._driver_process.pid)
        focus(wait_window("^UVO$", what="the main window", pid=app_pid))
        subprocess.run(["xdotool", "key", "ctrl+q"], check=True)
        wait_until(lambda: not os.path.exists(f"/proc/{app_pid}") or
                   open(f"/proc/{app_pid}/stat").read().split()[2] == "Z",
                   what="the app to end")


if __name__ == "__main__":
    unittest.main()
