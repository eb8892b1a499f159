"""Load: two paired runners exchange 1,000 chat messages through the loopback
relay, sends running side by side while each runner polls, one poll at a
time as the chat screen does. Every message arrives exactly once in the
right conversation, and at the end the two stores agree. And a burst of
mixed requests written to one runner at once, polls among them, which
records each message once and keeps every send."""

import json
import os
import sys
import threading
import time
import unittest
from collections import deque

import lan_peer
from uvo_runner import Runner

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "relay"))
from relay_process import RelayProcess  # noqa: E402

MESSAGES_EACH_WAY = 500
SENDS_IN_FLIGHT = 16
DEADLINE_SECONDS = 240
# The burst: 100 sends, 200 polls, 5 peer lists and an unpair.
BURST_SENDS, BURST_POLLS, BURST_LISTS = 100, 200, 5


class Relay(RelayProcess):
    def __init__(self):
        secret = lan_peer.new_secret()
        super().__init__(secret.hex())
        self.public_hex = lan_peer.public_of(secret).hex()

    def flags(self):
        return ("--relay-host", "127.0.0.1", "--relay-port", str(self.port),
                "--relay-key-hex", self.public_hex)


class Side:
    """One runner's half of the exchange: its sends, and what its polls find."""

    def __init__(self, name, runner, peer_hex):
        self.name, self.runner, self.peer_hex = name, runner, peer_hex
        self.sent = {}        # message id -> text
        self.recorded = 0     # the sum of the polls' counts
        self.seen = {}        # id -> (text, timestamp) of incoming messages in any history
        self.sends_done = False
        self.error = None

    def drive(self, other, deadline):
        try:
            self._drive(other, deadline)
        except Exception as error:  # the main thread reports it
            self.error = error
            self.sends_done = True

    def _drive(self, other, deadline):
        pending = deque()
        next_send = 0
        poll_pending = False

        def send(kind, cmd, args=None, text=None):
            self.runner.send(cmd, args)
            pending.append((kind, text))

        while True:
            if time.monotonic() > deadline:
                raise AssertionError(f"{self.name}: the exchange did not end in time: "
                                     f"{len(self.sent)} sent, {self.recorded} recorded")
            while next_send < MESSAGES_EACH_WAY and sum(k == "send" for k, _ in pending) < SENDS_IN_FLIGHT:
                text = f"{self.name}-{next_send}"
                send("send", "chat_send", {"peerId": self.peer_hex, "text": text}, text)
                next_send += 1
            done_receiving = other.sends_done and self.recorded >= MESSAGES_EACH_WAY
            if not poll_pending and not done_receiving:
                send("poll", "chat_fetch_relay_messages")
                poll_pending = True
            if not pending:
                break
            kind, text = pending.popleft()
            answer = self.runner.answer(timeout=60)
            assert answer["ok"], f"{self.name} {kind}: {answer}"
            if kind == "send":
                self.sent[answer["value"]] = text
                if len(self.sent) == MESSAGES_EACH_WAY:
                    self.sends_done = True
            elif kind == "poll":
                self.recorded += answer["value"]
                # What the poll recorded is in the history before the next poll starts.
                send("history", "chat_get_history", {"peerId": self.peer_hex})
            else:
                for message in answer["value"]:
                    if message["direction"] == "incoming":
                        self.seen.setdefault(message["id"], (message["text"],
                                                             message["timestamp"]))
                poll_pending = False


def conversation(data_dir, peer_hex):
    with open(os.path.join(data_dir, "chat-messages.json"), encoding="utf-8") as f:
        store = json.load(f)
    assert list(store["conversations"]) == [peer_hex], store["conversations"].keys()
    return store["conversations"][peer_hex]


def pair(a, b):
    """Pairs b with a through a's invite; their public keys in hex."""
    qr = a.value("pairing_show_qr", {"name": "Ann", "device": "laptop"})
    b.value("pairing_accept_invite", {"qrText": qr["qr_text"], "ownName": "Bo",
                                      "ownDevice": "phone"})
    assert a.event()[1]["payload"]["status"] == "ok"
    return qr["own_public_hex"], b.value("pairing_own_public_hex")


def burst(b_hex, c_hex):
    """The requests of the burst, sends and polls interleaved."""
    requests = []
    for i in range(BURST_POLLS):
        requests.append(("chat_fetch_relay_messages", {}))
        if i < BURST_SENDS:
            requests.append(("chat_send", {"peerId": b_hex, "text": f"a-{i}"}))
        if i % (BURST_POLLS // BURST_LISTS) == 0:
            requests.append(("pairing_peers_list", {}))
        if i == BURST_POLLS // 2:
            requests.append(("pairing_unpair", {"peerId": c_hex}))
    return requests


class ChatLoad(unittest.TestCase):
    def runners(self, relay, count):
        runners = [Runner(None, *relay.flags()) for _ in range(count)]
        for runner in runners:
            self.addCleanup(runner.cleanup)
        return runners

    def test_a_thousand_messages_arrive_exactly_once_and_the_stores_agree(self):
        relay = Relay()
        self.addCleanup(relay.stop)
        a, b = self.runners(relay, 2)
        a_hex, b_hex = pair(a, b)

        sides = Side("a", a, b_hex), Side("b", b, a_hex)
        deadline = time.monotonic() + DEADLINE_SECONDS
        threads = [threading.Thread(target=side.drive, args=(other, deadline))
                   for side, other in (sides, reversed(sides))]
        started = time.monotonic()
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(DEADLINE_SECONDS + 60)
        for side in sides:
            self.assertIsNone(side.error)
        print(f"1,000 messages exchanged in {time.monotonic() - started:.1f} s", file=sys.stderr)

        for side, other in (sides, reversed(sides)):
            self.assertEqual(side.recorded, MESSAGES_EACH_WAY, side.name)
            self.assertEqual({i: text for i, (text, _) in side.seen.items()}, other.sent,
                             side.name)
        self.assertEqual(relay.mailbox(a_hex), [])
        self.assertEqual(relay.mailbox(b_hex), [])
        self.assertEqual(a.close(), 0, a.errors())
        self.assertEqual(b.close(), 0, b.errors())

        # Each store keeps the latest 500 of its conversation; a message in
        # both is the same message, sent on one side and delivered on the other.
        on_a, on_b = conversation(a.data_dir, b_hex), conversation(b.data_dir, a_hex)
        self.assertEqual((len(on_a), len(on_b)), (500, 500))
        by_id = {m["id"]: m for m in on_b}
        mirrored = {"outgoing": ("incoming", "delivered"), "incoming": ("outgoing", "sent")}
        common = 0
        for message in on_a:
            self.assertEqual(message["status"],
                             "sent" if message["direction"] == "outgoing" else "delivered")
            twin = by_id.get(message["id"])
            if twin is None:
                continue
            common += 1
            self.assertEqual((twin["direction"], twin["status"]), mirrored[message["direction"]])
            self.assertEqual((twin["text"], twin["timestamp"]),
                             (message["text"], message["timestamp"]))
        self.assertGreater(common, 0)
        for side in sides:
            for message in conversation(side.runner.data_dir, side.peer_hex):
                if message["direction"] == "incoming":
                    self.assertEqual(side.seen[message["id"]],
                                     (message["text"], message["timestamp"]))

    def test_a_burst_of_mixed_requests_records_each_message_once(self):
        relay = Relay()
        self.addCleanup(relay.stop)
        a, b, c = self.runners(relay, 3)
        a_hex, b_hex = pair(a, b)
        _, c_hex = pair(a, c)
        # Two pages wait for a, the second behind the first.
        delivered = {b.value("chat_send", {"peerId": a_hex, "text": f"b-{i}"})
                     for i in range(100)}

        requests = burst(b_hex, c_hex)
        self.assertEqual(len(requests), 306)
        for cmd, args in requests:
            a.send(cmd, args)
        recorded, sent = 0, set()
        for cmd, _ in requests:
            answer = a.answer(timeout=120)
            self.assertTrue(answer["ok"], f"{cmd}: {answer}")
            if cmd == "chat_fetch_relay_messages":
                recorded += answer["value"]
            elif cmd == "chat_send":
                sent.add(answer["value"])
        self.assertEqual(a.close(), 0, a.errors())

        self.assertEqual(relay.mailbox(a_hex), [])
        self.assertEqual(recorded, len(delivered))
        stored = conversation(a.data_dir, b_hex)
        incoming = [m["id"] for m in stored if m["direction"] == "incoming"]
        outgoing = [m["id"] for m in stored if m["direction"] == "outgoing"]
        self.assertEqual(len(incoming), len(set(incoming)))
        self.assertEqual(set(incoming), delivered)
        self.assertEqual(len(sent), BURST_SENDS)
        self.assertEqual(set(outgoing), sent)
        self.assertEqual(len(stored), len(delivered) + BURST_SENDS)
        self.assertEqual([p["id"] for p in a.stored_peers()], [b_hex])


if __name__ == "__main__":
    unittest.main()
