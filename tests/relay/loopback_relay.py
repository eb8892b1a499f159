"""A small store-and-forward relay for the relay client's tests.

Listens on 127.0.0.1 on the port given by --port (a free one without it, or
with 0) and prints "port N" on stdout. Speaks
Noise_XK_25519_ChaChaPoly_BLAKE2b as responder with the static private key
given by --key (hex), then reads one request frame and answers with one reply
frame. Mailboxes live in memory, keyed by the static key that each client
proved in the handshake.

Control: one JSON object per line on stdin, each answered with one line:
  {"fault": NAME, ...}  -> "ok"         misbehave from now on (see FAULTS)
  {"stats": true}       -> "requests N" the request frames received so far
  {"mailbox": KEY}      -> JSON list of the envelopes waiting for KEY (hex):
                           {"id", "from", "envelope"} in hex, and "created_at"
  {"put": {"to": KEY, "from": KEY, "envelope": HEX}}
                        -> the new envelope's id in hex; stored as if
                           delivered, without a connection
  {"release": true}     -> "ok"         sends the replies that the fault
                           "hold" keeps back, and every later one
The relay exits when stdin closes.
"""

import argparse
import json
import os
import socket
import sys
import threading
import time

import cbor2
from dissononce.cipher.chachapoly import ChaChaPolyCipher
from dissononce.dh.x25519.private import PrivateKey
from dissononce.dh.x25519.x25519 import X25519DH
from dissononce.hash.blake2b import Blake2bHash
from dissononce.processing.handshakepatterns.interactive.XK import XKHandshakePattern
from dissononce.processing.impl.cipherstate import CipherState
from dissononce.processing.impl.handshakestate import HandshakeState
from dissononce.processing.impl.symmetricstate import SymmetricState

MAX_PLAINTEXT = 65519

# none          behave
# error         answer every request with Error {code, msg}
# wrong-kind    answer with a reply of a kind the request does not expect
# garbage       answer with bytes that do not decode as a message
# bad-lengths   DeliverResult with an id of id_len bytes; FetchResult with a
#               good envelope and then one with an id of id_len and a sender
#               key of from_len bytes
# close         read the request, then close without answering
# stall         read the request, then never answer
# stall-handshake  accept the connection and never read from it
# wrong-key     run the handshake with another static key
# integer-envelopes  behave, but write each fetched envelope's bytes as an
#               array of integers, one per byte, as the wire format allows
# replay        list each waiting envelope `times` times (2 without it) in a
#               FetchResult; with "keep": true, an Ack deletes nothing, as
#               when it never arrived, so the next page holds them again
# hold          carry the request out, then keep its reply back until a
#               {"release": true} comes
FAULTS = {"none", "error", "wrong-kind", "garbage", "bad-lengths", "close", "stall",
          "stall-handshake", "wrong-key", "integer-envelopes", "replay", "hold"}


class Relay:
    def __init__(self, private_key):
        self.dh = X25519DH()
        self.keypair = self.dh.generate_keypair(PrivateKey(private_key))
        self.lock = threading.Lock()
        self.mailboxes = {}
        self.fault = {"fault": "none"}
        self.requests = 0
        # Set while "hold" lets replies go: a held request is carried out,
        # and its reply waits.
        self.released = threading.Event()

    def serve(self, listener):
        while True:
            conn, _ = listener.accept()
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            threading.Thread(target=self.handle, args=(conn,), daemon=True).start()

    def handle(self, conn):
        with self.lock:
            fault = dict(self.fault)
        try:
            with conn:
                self.exchange(conn, fault)
        except (ConnectionError, EOFError, OSError, ValueError, AssertionError):
            pass
        except Exception as error:  # the handshake's decrypt failure and the like
            print("relay: connection ended: %r" % error, file=sys.stderr, flush=True)

    def exchange(self, conn, fault):
        name = fault["fault"]
        if name == "stall-handshake":
            wait_for_close(conn)
            return
        keypair = self.dh.generate_keypair() if name == "wrong-key" else self.keypair
        sender, receive, caller = self.handshake(conn, keypair)
        request = receive.decrypt_with_ad(b"", read_frame(conn))
        with self.lock:
            self.requests += 1
        if name == "close":
            return
        if name == "stall":
            wait_for_close(conn)
            return
        reply = self.reply_bytes(request, caller, fault)
        if name == "hold":
            self.released.wait()
        write_frame(conn, sender.encrypt_with_ad(b"", reply))

    def handshake(self, conn, keypair):
        state = HandshakeState(SymmetricState(CipherState(ChaChaPolyCipher()), Blake2bHash()), self.dh)
        state.initialize(XKHandshakePattern(), False, b"", s=keypair)
        state.read_message(read_frame(conn), bytearray())
        message = bytearray()
        state.write_message(b"", message)
        write_frame(conn, bytes(message))
        ciphers = state.read_message(read_frame(conn), bytearray())
        receive, send = ciphers
        return send, receive, bytes(state.rs.data)

    def reply_bytes(self, request, caller, fault):
        name = fault["fault"]
        if name == "garbage":
            return bytes.fromhex("a16474")  # a map whose first key ends early
        message = cbor2.loads(request)
        kind = message.get("type")
        if name == "error":
            reply = {"type": "error-v1", "code": fault.get("code", ""), "msg": fault.get("msg", "")}
        elif name == "wrong-kind":
            reply = wrong_kind_reply(kind)
        elif name == "bad-lengths":
            reply = bad_lengths_reply(kind, caller, fault)
        elif name == "replay":
            reply = self.replay(message, kind, caller, fault)
        else:
            reply = self.answer(message, kind, caller)
        if name == "integer-envelopes" and kind == "fetch-v1":
            reply["envelopes"] = [dict(e, envelope=list(e["envelope"])) for e in reply["envelopes"]]
        encoded = cbor2.dumps(reply)
        if len(encoded) > MAX_PLAINTEXT:
            encoded = cbor2.dumps({"type": "error-v1", "code": "too-large", "msg": "reply too large"})
        return encoded

    def answer(self, message, kind, caller):
        with self.lock:
            if kind == "deliver-v1":
                return self.deliver(message, caller)
            if kind == "fetch-v1":
                return self.fetch(message, caller)
            if kind == "ack-v1":
                return self.ack(message, caller)
            if kind == "link-tunnel-v1":
                return {"type": "link-unreachable-v1", "to": as_bytes(message["to"])}
        return {"type": "error-v1", "code": "unsupported", "msg": "unsupported request %s" % kind}

    def replay(self, message, kind, caller, fault):
        if kind == "ack-v1" and fault.get("keep"):
            return {"type": "ack-result-v1", "deleted": 0}
        reply = self.answer(message, kind, caller)
        if kind == "fetch-v1":
            times = fault.get("times", 2)
            reply["envelopes"] = [e for e in reply["envelopes"] for _ in range(times)]
        return reply

    def deliver(self, message, caller):
        to = as_bytes(message["to"])
        if len(to) != 32:
            return {"type": "error-v1", "code": "bad-request", "msg": "to must be 32 bytes"}
        envelope_id = os.urandom(16)
        self.mailboxes.setdefault(to, []).append({
            "id": envelope_id,
            "from": caller,
            "envelope": as_bytes(message["envelope"]),
            "created_at": int(time.time() * 1000),
        })
        return {"type": "deliver-result-v1", "id": envelope_id}

    def fetch(self, message, caller):
        mailbox = self.mailboxes.get(caller, [])
        limit = message["limit"]
        return {"type": "fetch-result-v1", "envelopes": mailbox[:limit],
                "has_more": len(mailbox) > limit}

    def ack(self, message, caller):
        ids = {as_bytes(i) for i in message["ids"]}
        mailbox = self.mailboxes.get(caller, [])
        kept = [e for e in mailbox if e["id"] not in ids]
        self.mailboxes[caller] = kept
        return {"type": "ack-result-v1", "deleted": len(mailbox) - len(kept)}

    def control(self, command):
        with self.lock:
            if "fault" in command:
                if command["fault"] not in FAULTS:
                    return "unknown fault %s" % command["fault"]
                self.fault = command
                if command["fault"] == "hold":
                    self.released.clear()
                return "ok"
            if "release" in command:
                self.released.set()
                return "ok"
            if "stats" in command:
                return "requests %d" % self.requests
            if "mailbox" in command:
                mailbox = self.mailboxes.get(bytes.fromhex(command["mailbox"]), [])
                return json.dumps([shown(e) for e in mailbox])
            if "put" in command:
                put = command["put"]
                envelope_id = os.urandom(16)
                self.mailboxes.setdefault(bytes.fromhex(put["to"]), []).append({
                    "id": envelope_id,
                    "from": bytes.fromhex(put["from"]),
                    "envelope": bytes.fromhex(put["envelope"]),
                    "created_at": int(time.time() * 1000),
                })
                return envelope_id.hex()
        return "unknown command"


def shown(envelope):
    return {"id": envelope["id"].hex(), "from": envelope["from"].hex(),
            "envelope": envelope["envelope"].hex(), "created_at": envelope["created_at"]}


def wrong_kind_reply(kind):
    if kind == "ack-v1":
        return {"type": "deliver-result-v1", "id": bytes(16)}
    return {"type": "ack-result-v1", "deleted": 0}


def bad_lengths_reply(kind, caller, fault):
    id_len = fault.get("id_len", 16)
    from_len = fault.get("from_len", 32)
    if kind == "deliver-v1":
        return {"type": "deliver-result-v1", "id": bytes(id_len)}
    good = {"id": b"\x01" * 16, "from": caller, "envelope": b"first", "created_at": 1}
    bad = {"id": b"\x02" * id_len, "from": b"\x03" * from_len, "envelope": b"second",
           "created_at": 2}
    return {"type": "fetch-result-v1", "envelopes": [good, bad], "has_more": False}


def as_bytes(value):
    if isinstance(value, list):
        return bytes(value)
    if isinstance(value, str):
        return value.encode()
    return bytes(value)


def read_exact(conn, count):
    data = bytearray()
    while len(data) < count:
        chunk = conn.recv(count - len(data))
        if not chunk:
            raise EOFError("early eof")
        data.extend(chunk)
    return bytes(data)


def read_frame(conn):
    length = int.from_bytes(read_exact(conn, 2), "big")
    return read_exact(conn, length)


def write_frame(conn, body):
    conn.sendall(len(body).to_bytes(2, "big") + body)


def wait_for_close(conn):
    while conn.recv(4096):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--key", required=True, help="static private key, 64 hex digits")
    parser.add_argument("--port", type=int, default=0, help="TCP port on 127.0.0.1; 0 picks one")
    args = parser.parse_args()
    relay = Relay(bytes.fromhex(args.key))
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(64)
    threading.Thread(target=relay.serve, args=(listener,), daemon=True).start()
    print("port %d" % listener.getsockname()[1], flush=True)
    for line in sys.stdin:
        if line.strip():
            print(relay.control(json.loads(line)), flush=True)


if __name__ == "__main__":
    main()
