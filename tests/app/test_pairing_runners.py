"""Pairing through uvo-cmd, the real command layer without a window: two
runners pair over 127.0.0.1; the responder meets broken and hostile
initiators; a direct send reaches a receiver that shares no code with us.
Every peer, ours and theirs, is on 127.0.0.1."""

import base64
import datetime
import hashlib
import json
import os
import socket
import sys
import tempfile
import unittest

import cbor2

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lan_peer  # noqa: E402
from uvo_runner import Runner  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "relay"))
from relay_process import RelayProcess  # noqa: E402


def b64url_decode(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


def decode_invite(text):
    return cbor2.loads(b64url_decode(text))


def encode_invite(invite):
    return b64url(cbor2.dumps(invite))


def independent_safety_number(a_hex, b_hex):
    low, high = sorted([bytes.fromhex(a_hex), bytes.fromhex(b_hex)])
    digest = hashlib.blake2b(low + high, digest_size=30).digest()
    digits = "".join(str(byte % 10) for byte in digest)
    return " ".join(digits[i:i + 5] for i in range(0, 30, 5))


def seconds_of(iso_text):
    stamp = datetime.datetime.strptime(iso_text[:19], "%Y-%m-%dT%H:%M:%S")
    return stamp.replace(tzinfo=datetime.timezone.utc).timestamp()


def payload_text(event_line):
    """The payload exactly as the runner printed it."""
    prefix = '{"event":"pairing://complete","payload":'
    assert event_line.startswith(prefix) and event_line.endswith("}"), event_line
    return event_line[len(prefix):-1]


def refuses(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=10).close()
        return False
    except ConnectionRefusedError:
        return True


class RunnerTest(unittest.TestCase):
    def runner(self, data_dir=None, *flags):
        runner = Runner(data_dir, *flags)
        self.addCleanup(runner.cleanup)
        return runner

    def assertEndsCleanly(self, runner):
        self.assertEqual(runner.close(), 0, runner.errors())


class TwoRunnersPair(RunnerTest):
    def test_invite_preview_accept_stores_and_event(self):
        a, b = self.runner(), self.runner()
        qr = a.value("pairing_show_qr", {"name": "Ann", "device": "laptop"})
        self.assertEqual(list(qr), ["qr_text", "qr_svg", "own_public_hex", "listen_port"])
        a_hex = qr["own_public_hex"]
        address = f"127.0.0.1:{qr['listen_port']}"
        invite = decode_invite(qr["qr_text"])
        self.assertEqual(invite["static_pk"].hex(), a_hex)
        self.assertEqual((invite["name"], invite["device"]), ("Ann", "laptop"))
        self.assertEqual(invite["addrs"], [address])
        self.assertEqual(seconds_of(invite["expires_at"]) - seconds_of(invite["created_at"]), 3600)
        self.assertEqual(invite["expires_at"][19:], invite["created_at"][19:])

        preview = b.value("pairing_preview_invite", {"qrText": qr["qr_text"]})
        self.assertEqual(list(preview.items()), [
            ("name", "Ann"), ("device", "laptop"), ("public_hex", a_hex), ("addrs", [address]),
            ("expires_at", invite["expires_at"])])
        self.assertFalse(os.path.exists(os.path.join(b.data_dir, "peers.json")))

        peer = b.value("pairing_accept_invite",
                       {"qrText": qr["qr_text"], "ownName": "Bo", "ownDevice": "phone"})
        b_hex = b.value("pairing_own_public_hex")
        safety = independent_safety_number(a_hex, b_hex)
        self.assertEqual(list(peer.items()), [
            ("id", a_hex), ("peer_name", "Ann"), ("peer_device", "laptop"),
            ("safety_number", safety), ("peer_addrs", [address])])

        line, event = a.event()
        self.assertEqual(event, {"event": "pairing://complete", "payload": {
            "peer": {"id": b_hex, "peer_addrs": [], "peer_device": "phone", "peer_name": "Bo",
                     "safety_number": safety},
            "status": "ok"}})
        self.assertEqual(payload_text(line), json.dumps(
            event["payload"], sort_keys=True, separators=(",", ":"), ensure_ascii=False))

        [on_a], [on_b] = a.stored_peers(), b.stored_peers()
        self.assertEqual((on_a["id"], on_a["last_addrs"]), (b_hex, []))
        self.assertEqual((on_b["id"], on_b["last_addrs"]), (a_hex, [address]))
        self.assertEqual(b64url_decode(on_a["static_pk"]).hex(), b_hex)
        self.assertEqual(b64url_decode(on_b["static_pk"]).hex(), a_hex)
        self.assertEqual(a.value("pairing_safety_number", {"peerId": b_hex}), safety)
        self.assertEqual(b.value("pairing_safety_number", {"peerId": a_hex}), safety)

        # No copy of the system listens for a direct transfer.
        vault = {"vaultBytes": [1, 2, 3], "filename": "v.json", "note": None}
        self.assertEqual(b.call("pairing_send_vault", {"peerId": a_hex, **vault}), {
            "ok": False,
            "error": f"could not reach any peer address: {address}: Connection refused"})
        self.assertEqual(a.call("pairing_send_vault", {"peerId": b_hex, **vault}), {
            "ok": False, "error": "could not reach any peer address: no addrs"})
        self.assertEndsCleanly(a)
        self.assertEndsCleanly(b)

    def test_a_waiting_responder_is_abandoned_when_input_ends(self):
        a = self.runner()
        port = a.value("pairing_show_qr", {"name": "Ann", "device": "laptop"})["listen_port"]
        self.assertEqual(a.close(timeout=20), 0, a.errors())
        self.assertTrue(refuses(port))


class RequestsRunSideBySide(RunnerTest):
    def test_a_later_request_runs_while_an_earlier_waits_and_answers_after_it(self):
        source = self.runner()
        invite = decode_invite(
            source.value("pairing_show_qr", {"name": "Ann", "device": "laptop"})["qr_text"])
        listeners = []
        for _ in range(2):
            listener = socket.socket()
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            listener.settimeout(30)
            self.addCleanup(listener.close)
            listeners.append(listener)
        runner = self.runner()
        for listener in listeners:
            invite["addrs"] = [f"127.0.0.1:{listener.getsockname()[1]}"]
            runner.send("pairing_accept_invite",
                        {"qrText": encode_invite(invite), "ownName": "Bo", "ownDevice": "phone"})
        first, _ = listeners[0].accept()
        second, _ = listeners[1].accept()
        # The second request fails first, on a reply that is no handshake
        # message, and closes its connection.
        second.settimeout(30)
        second.sendall(b"\x00\x30" + b"\x55" * 48)
        while second.recv(4096):  # its first handshake message, then the end
            pass
        second.close()
        self.assertTrue(runner.answers.empty())
        # Its first handshake message (2 + 48 bytes) is read, so that closing
        # is an end of stream rather than a reset.
        first.settimeout(30)
        lan_peer.recv_exact(first, 50)
        first.close()
        self.assertEqual(runner.answer(), {"ok": False, "error": "io: early eof"})
        self.assertEqual(runner.answer(),
                         {"ok": False, "error": "Noise handshake failed: decrypt error"})
        self.assertEndsCleanly(runner)


def closes_at_once(port, _responder_public):
    socket.create_connection(("127.0.0.1", port), timeout=30).close()


def after_handshake(message):
    def initiator(port, responder_public):
        link = lan_peer.connect(port, lan_peer.new_secret(), responder_public)
        with link.conn:
            link.handshake()
            first = cbor2.loads(link.recv_message())
            assert first == {"type": "identity-v1", "name": "Ann", "device": "laptop"}, first
            link.send_message(message)
            link.conn.recv(1)  # until the responder closes
    return initiator


MEGABYTE = 1024 * 1024
LARGEST_INTEGER_VAULT = lan_peer.vault_transfer_of_integers("v.json", lan_peer.MAX_LAN_MESSAGE)


def shortened(quoted):
    """A quoted part as an error text shows it: whole up to 256 characters."""
    return quoted if len(quoted) <= 256 else quoted[:256] + "\u2026"


def vault_transfer_debug(filename, vault, note, timestamp):
    return ('VaultTransfer { filename: "%s", vault_bytes: [%s], note: %s, timestamp: %d }'
            % (filename, ", ".join(str(b) for b in vault), note, timestamp))


HOSTILE_INITIATORS = [
    ("closes at once", closes_at_once, "io: early eof"),
    ("sends a Ping", after_handshake(lan_peer.ping()), "expected Identity, got Ping"),
    ("sends a 1 MiB VaultTransfer",
     after_handshake(lan_peer.vault_transfer("v.json", b"\xff" * MEGABYTE)),
     "expected Identity, got "
     + shortened(vault_transfer_debug("v.json", b"\xff" * MEGABYTE, "None", 5))),
    ("sends a megabyte of nested array heads",
     after_handshake(lan_peer.nested_array_heads(MEGABYTE)),
     "recv identity: cbor: decode: nesting deeper than 256 levels at offset 1280"),
    ("sends a VaultTransfer of the largest size, its bytes as integers",
     after_handshake(LARGEST_INTEGER_VAULT[0]),
     "expected Identity, got " + shortened(vault_transfer_debug(
         "v.json", b"\x01" * LARGEST_INTEGER_VAULT[1], "None", 5))),
    # Read straight from the bytes, the array is the array form of a message,
    # whose tag cannot be an empty array; nothing of it is built.
    ("sends a megabyte of empty arrays", after_handshake(lan_peer.empty_arrays(MEGABYTE)),
     "recv identity: cbor: decode: invalid type: sequence, expected str or bytes"),
]


class ResponderAgainstBadInitiators(RunnerTest):
    def test_each_ends_in_its_error_event_with_the_listener_closed_and_nothing_stored(self):
        for name, initiator, expected in HOSTILE_INITIATORS:
            with self.subTest(name):
                a = self.runner()
                qr = a.value("pairing_show_qr", {"name": "Ann", "device": "laptop"})
                initiator(qr["listen_port"], bytes.fromhex(qr["own_public_hex"]))
                _, event = a.event()
                payload = event["payload"]
                self.assertEqual(list(payload), ["error", "status"])
                self.assertEqual(payload["status"], "error")
                self.assertEqual(payload["error"], expected)
                self.assertTrue(refuses(qr["listen_port"]))
                self.assertEqual(a.stored_peers(), [])
                self.assertEndsCleanly(a)


class ResponderReadsTheLargestIdentity(RunnerTest):
    def test_an_identity_with_a_megabyte_of_ignored_empty_arrays_pairs(self):
        a = self.runner()
        qr = a.value("pairing_show_qr", {"name": "Ann", "device": "laptop"})
        identity = lan_peer.identity_with_empty_arrays("Bo", "phone", lan_peer.MAX_LAN_MESSAGE)
        self.assertEqual(len(identity), lan_peer.MAX_LAN_MESSAGE)
        after_handshake(identity)(qr["listen_port"], bytes.fromhex(qr["own_public_hex"]))
        _, event = a.event()
        self.assertEqual(event["payload"]["status"], "ok", event)
        self.assertEqual(event["payload"]["peer"]["peer_name"], "Bo")
        [stored] = a.stored_peers()
        self.assertEqual((stored["name"], stored["device"]), ("Bo", "phone"))
        self.assertEndsCleanly(a)


def store_with_peer(data_dir, peer_public, addrs):
    peer = {"id": peer_public.hex(), "name": "Rex", "device": "receiver",
            "static_pk": b64url(peer_public), "paired_at": "2026-01-02T03:04:05.000000000Z",
            "last_seen_at": "2026-01-02T03:04:05.000000000Z", "trust": "unverified",
            "last_addrs": addrs}
    store = {"schema": "UVO-PEER-STORE-V1", "version": "0.29.0", "own_identity": None,
             "peers": [peer], "last_backup_at": None}
    with open(os.path.join(data_dir, "peers.json"), "w", encoding="utf-8") as f:
        json.dump(store, f)


class DirectSend(RunnerTest):
    def sender_for(self, receiver_public, addrs):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        store_with_peer(folder.name, receiver_public, addrs)
        return self.runner(folder.name)

    def send(self, runner, peer_public, vault, filename, note):
        return runner.call("pairing_send_vault", {
            "peerId": peer_public.hex(), "vaultBytes": list(vault), "filename": filename,
            "note": note})

    def test_one_vault_transfer_arrives_exactly_past_an_unparsable_address(self):
        secret = lan_peer.new_secret()
        receiver = lan_peer.Receiver(secret)
        public = lan_peer.public_of(secret)
        sender = self.sender_for(public, ["not an address", f"127.0.0.1:{receiver.port}"])
        vault = b'{"schema":"KAP-DORN-VX-VAULT-V2"}\x00\xff'
        self.assertEqual(self.send(sender, public, vault, "vault \u00e9.json", "for you"),
                         {"ok": True, "value": None})
        message = cbor2.loads(receiver.result())
        self.assertEqual(list(message), ["type", "filename", "vault_bytes", "note", "timestamp"])
        self.assertEqual(message["type"], "vault-transfer-v1")
        self.assertEqual(message["filename"], "vault \u00e9.json")
        self.assertEqual(message["vault_bytes"], vault)
        self.assertEqual(message["note"], "for you")
        self.assertLess(abs(message["timestamp"] / 1000 - datetime.datetime.now().timestamp()), 600)
        self.assertEndsCleanly(sender)

    def test_a_receiver_with_another_key_fails_the_handshake(self):
        receiver = lan_peer.Receiver(lan_peer.new_secret())
        stored = lan_peer.public_of(lan_peer.new_secret())
        sender = self.sender_for(stored, [f"127.0.0.1:{receiver.port}"])
        self.assertEqual(self.send(sender, stored, b"v", "v.json", None),
                         {"ok": False, "error": "io: early eof"})
        receiver.result()
        self.assertFalse(receiver.handshake_done)
        self.assertEndsCleanly(sender)

    def test_a_message_at_the_lan_limit_arrives_and_one_byte_more_fails_after_the_handshake(self):
        limit = lan_peer.MAX_LAN_MESSAGE
        vault_length = limit - lan_peer.vault_transfer_overhead("v.json", None)
        for extra, expected in [
                (0, {"ok": True, "value": None}),
                (1, {"ok": False, "error": f"transport message too large: {limit + 1} bytes"
                                           f" (max {limit})"})]:
            with self.subTest(extra=extra):
                secret = lan_peer.new_secret()
                receiver = lan_peer.Receiver(secret)
                public = lan_peer.public_of(secret)
                sender = self.sender_for(public, [f"127.0.0.1:{receiver.port}"])
                vault = os.urandom(vault_length + extra)
                self.assertEqual(self.send(sender, public, vault, "v.json", None), expected)
                message = receiver.result()
                self.assertTrue(receiver.handshake_done, receiver.error)
                if extra == 0:
                    self.assertEqual(len(message), limit)
                    self.assertEqual(cbor2.loads(message)["vault_bytes"], vault)
                else:
                    self.assertIsNone(message)
                self.assertEndsCleanly(sender)


class RelayFlags(RunnerTest):
    def test_the_runner_talks_to_the_relay_its_flags_name(self):
        secret = lan_peer.new_secret()
        relay = RelayProcess(secret.hex())
        self.addCleanup(relay.stop)
        runner = self.runner(None, "--relay-host", "127.0.0.1", "--relay-port", str(relay.port),
                             "--relay-key-hex", lan_peer.public_of(secret).hex())
        self.assertEqual(runner.call("relay_fetch_inbox"), {"ok": True, "value": []})
        self.assertEqual(relay.control({"stats": True}), "requests 1")
        self.assertEndsCleanly(runner)


if __name__ == "__main__":
    unittest.main()
