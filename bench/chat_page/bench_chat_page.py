#!/usr/bin/python3
"""The page's chat poll over 100 conversations of 500 messages, one of them
open and unlocked: the time from the poll's start until the conversation
list and the open conversation are drawn, against the bare bridge round
trips that the poll makes (the same commands with the same arguments, sent
at once from a script), in the same run and the same app.

Each round puts one chat message on the loopback relay, so that the poll
records it and redraws. Run through `cmake --build build --target
bench_chat_page`. Prints ratios; never fails on speed.
"""
import argparse
import base64
import json
import os
import statistics
import sys
import time

from nacl.bindings import crypto_aead_xchacha20poly1305_ietf_encrypt
from nacl.hash import blake2b
from nacl.encoding import RawEncoder
from nacl.public import PrivateKey
from nacl.utils import random as random_bytes

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
from uvo_e2e import UvoApp, wait_until  # noqa: E402
from uvo_relay import LoopbackRelay  # noqa: E402
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from bench_line import print_bench_row  # noqa: E402
from bench_smoke import sized  # noqa: E402

PEERS = sized(100, 2)
MESSAGES = sized(500, 5)
ROUNDS = sized(7, 1)
PHRASE = "bench phrase"
STAMP = "2026-03-01T10:05:00.000000000Z"


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def chat_key(phrase, id_a, id_b):
    low, high = sorted([id_a.lower(), id_b.lower()])
    return blake2b((phrase + "UVO-CHAT-K1:" + low + ":" + high).encode(), digest_size=32,
                   encoder=RawEncoder)


def envelope(text, key):
    nonce = random_bytes(24)
    ct = crypto_aead_xchacha20poly1305_ietf_encrypt(text.encode(), None, nonce, key)
    return json.dumps({"v": 1, "nonce": b64url(nonce), "ct": b64url(ct)},
                      separators=(",", ":"))


def seed(data_dir):
    """peers.json with PEERS peers and chat-messages.json with MESSAGES
    sealed messages each; answers (own hex, peer hexes)."""
    own = PrivateKey.generate()
    own_hex = bytes(own.public_key).hex()
    peers = [bytes(PrivateKey.generate().public_key) for _ in range(PEERS)]
    store = {
        "schema": "UVO-PEER-STORE-V1", "version": "0.29.0",
        "own_identity": {"public": b64url(bytes(own.public_key)), "secret": b64url(bytes(own)),
                         "name": "bench", "device": "box", "created_at": STAMP},
        "peers": [{"id": key.hex(), "name": f"peer {i:03d}", "device": "laptop",
                   "static_pk": b64url(key), "paired_at": STAMP, "last_seen_at": STAMP,
                   "trust": "unverified", "last_addrs": []} for i, key in enumerate(peers)],
    }
    start = 1_770_000_000_000
    conversations = {}
    for key in peers:
        peer_key = chat_key(PHRASE, own_hex, key.hex())
        conversations[key.hex()] = [{
            "id": f"{key.hex()[:8]}-{n}", "direction": "outgoing" if n % 3 else "incoming",
            "text": envelope(f"message {n}: a line of about the length people type", peer_key),
            "timestamp": start + n * 60_000, "status": "sent" if n % 3 else "",
        } for n in range(MESSAGES)]
    os.makedirs(data_dir, exist_ok=True)
    with open(os.path.join(data_dir, "peers.json"), "w", encoding="utf-8") as f:
        json.dump(store, f)
    with open(os.path.join(data_dir, "chat-messages.json"), "w", encoding="utf-8") as f:
        json.dump({"schema": "UVO-CHAT-V1", "conversations": conversations}, f)
    return own_hex, [key.hex() for key in peers]


def relay_chat(text, n):
    """The bytes of a chat payload as the relay carries them."""
    return json.dumps({"msg_id": f"bench-{n}", "text": text, "timestamp": int(time.time() * 1000),
                       "type": "chat-v1"}, separators=(",", ":"), sort_keys=True).encode().hex()


# The page itself sets no timing marks: the poll is timed from outside, on
# the page's bridge channel. A poll starts with the page's
# chat_fetch_relay_messages; the calls that the page makes in the turn that
# handles its answer (above 0) are the poll's own; it is drawn a task after
# the last of them has answered, once the page's handlers have run, and
# painted two frames later. The bench's own calls are left out.
WATCH_POLLS = """
const channel = window.webkit.messageHandlers.uvoBridge;
const post = channel.postMessage;
window.__polls = [];
window.__pollWaiters = [];
window.__benchCalling = false;
let collecting = null;
function finish(poll) {
  if (poll.pending > 0 || collecting === poll) return;
  setTimeout(() => {
    const drawn = performance.now() - poll.start;
    requestAnimationFrame(() => requestAnimationFrame(() => {
      window.__polls.push({drawn: drawn, painted: performance.now() - poll.start});
      for (const wake of window.__pollWaiters.splice(0)) wake();
    }));
  }, 0);
}
channel.postMessage = function (message) {
  const answered = post.call(this, message);
  if (window.__benchCalling) return answered;
  if (JSON.parse(message).cmd === 'chat_fetch_relay_messages') {
    const poll = {start: performance.now(), pending: 0};
    // Runs before the page's own handler of the same answer.
    answered.then((answer) => {
      const reply = JSON.parse(answer);
      if (!reply.ok || !(reply.value > 0)) return;
      collecting = poll;
      setTimeout(() => {
        collecting = null;
        finish(poll);
      }, 0);
    });
  } else if (collecting) {
    const poll = collecting;
    poll.pending += 1;
    answered.then(() => {
      poll.pending -= 1;
      finish(poll);
    });
  }
  return answered;
};
"""
POLLS_MEASURED = "return window.__polls.length"
PAGE_POLL = """
const [count, done] = arguments;
const answer = () => done(window.__polls[count - 1]);
if (window.__polls.length >= count) answer();
else window.__pollWaiters.push(function wait() {
  if (window.__polls.length >= count) answer();
  else window.__pollWaiters.push(wait);
});
"""

# The calls of one poll that records messages, bare: the fetch, then the
# unread counts and every history at once, as the page sends them.
BARE_CALLS = """
const [peers, open, done] = arguments;
const invoke = (command, args) => {
  window.__benchCalling = true;
  try {
    return window.__UVO__.core.invoke(command, args);
  } finally {
    window.__benchCalling = false;
  }
};
const t0 = performance.now();
invoke('chat_fetch_relay_messages', {}).then((count) => {
  const calls = [invoke('chat_unread_counts', {})];
  for (const id of peers) calls.push(invoke('chat_get_history', {peerId: id}));
  calls.push(invoke('chat_get_history', {peerId: open}));
  return Promise.all(calls).then(() => done({ms: performance.now() - t0, count: count}));
}, (err) => done({error: String(err)}));
"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True, help="the loopback app")
    args = ap.parse_args()

    app = UvoApp(binary=args.app)
    own_hex, peers = seed(app.data_dir)
    open_peer = peers[0]
    with LoopbackRelay() as relay:
        app.start()
        try:
            app.wait_for_page()
            d = app.driver
            d.set_script_timeout(300)
            d.execute_script(WATCH_POLLS)
            app.page.tab("chat")
            wait_until(lambda: d.execute_script(
                "return document.querySelectorAll('.chat-peer-item').length") == PEERS,
                what="the conversation list")
            d.execute_script("window.uvoSetPhraseForPeer(arguments[0], arguments[1])", open_peer,
                             PHRASE)
            d.execute_script("document.querySelector('.chat-peer-item').click()")
            wait_until(lambda: d.execute_script(
                "return document.querySelectorAll('.chat-msg-text').length") == MESSAGES,
                what="the open conversation")
            open_key = chat_key(PHRASE, own_hex, open_peer)
            page, bare = [], []
            for n in range(ROUNDS):
                # Alternated, so that both see the same load on the machine.
                polls = d.execute_script(POLLS_MEASURED)
                relay.control({"put": {"to": own_hex, "from": peers[n % PEERS],
                                       "envelope": relay_chat(envelope("poll", open_key), n)}})
                timing = app.run_async(PAGE_POLL, polls + 1)
                page.append((timing["drawn"], timing["painted"]))
                # Right after the page's poll, so that its next one (8 s
                # later) does not take the message meant for the bare calls.
                relay.control({"put": {"to": own_hex, "from": peers[(n + 1) % PEERS],
                                       "envelope": relay_chat(envelope("bare", open_key), n)}})
                answer = app.run_async(BARE_CALLS, peers, open_peer)
                if "error" in answer or answer["count"] != 1:
                    raise SystemExit(f"the bare poll did not record the message: {answer}")
                bare.append(answer["ms"])
            shown = d.execute_script("return document.querySelectorAll('.chat-msg').length")
        finally:
            app.stop()

    drawn_med = statistics.median(p[0] for p in page)
    painted_med = statistics.median(p[1] for p in page)
    bare_med = statistics.median(bare)
    print(f"chat poll, {PEERS} conversations of {MESSAGES} messages, one open "
          f"({shown} bubbles), median of {ROUNDS}:")
    print("  page poll to drawn   %8.1f ms  %s" % (drawn_med, ["%.0f" % p[0] for p in page]))
    print("  page poll to painted %8.1f ms  %s" % (painted_med, ["%.0f" % p[1] for p in page]))
    print("  bare round trips     %8.1f ms  %s" % (bare_med, ["%.0f" % b for b in bare]))
    print("  ratio painted/bare: %.2f (goal <= 2)" % (painted_med / bare_med))
    print_bench_row("poll_painted", painted_med, bare_med, painted_med / bare_med, "ms", "x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
