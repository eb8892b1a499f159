"""The far end of a LAN pairing link, built on dissononce and cbor2 so that it
shares no code with the system under test: the Noise XK handshake over TCP,
transport frames, LAN message fragments and the UvoMessage forms."""

import os
import socket
import struct
import sys
import threading

import cbor2

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pairing"))
import dissononce_noise as noise  # noqa: E402
from dissononce_link import handshake, recv_exact, recv_frame, send_frame  # noqa: E402,F401

MAX_LAN_MESSAGE = 1_052_672
MAX_FRAGMENT_CHUNK = 65_511


def new_secret():
    return os.urandom(32)


def public_of(secret):
    return noise.keypair(secret).public.data


class Link:
    """One Noise link over a connected socket; every call raises on failure."""

    def __init__(self, conn, initiator, own_secret, responder_public=None):
        self.conn = conn
        self.initiator = initiator
        self.state = noise.handshake_state(initiator, own_secret, responder_public)
        self.send_cipher = self.recv_cipher = None

    def handshake(self):
        self.send_cipher, self.recv_cipher = handshake(self.conn, self.state, self.initiator)
        return self.state.rs.data

    def send_message(self, encoded):
        """Sends one encoded message as fragments, as a peer would."""
        count = max(1, -(-len(encoded) // MAX_FRAGMENT_CHUNK))
        for index in range(count):
            chunk = encoded[index * MAX_FRAGMENT_CHUNK:(index + 1) * MAX_FRAGMENT_CHUNK]
            plaintext = struct.pack(">II", len(encoded), index) + chunk
            send_frame(self.conn, self.send_cipher.encrypt_with_ad(b"", plaintext))

    def recv_message(self):
        """The bytes of one message, or None when the other side closed first."""
        collected, total = bytearray(), None
        while total is None or len(collected) < total:
            body = recv_frame(self.conn)
            if body is None:
                return None
            plaintext = self.recv_cipher.decrypt_with_ad(b"", body)
            total, _index = struct.unpack(">II", plaintext[:8])
            collected.extend(plaintext[8:])
        return bytes(collected)


def connect(port, own_secret, responder_public):
    conn = socket.create_connection(("127.0.0.1", port), timeout=30)
    return Link(conn, True, own_secret, responder_public)


def identity(name, device):
    return cbor2.dumps({"type": "identity-v1", "name": name, "device": device})


def ping():
    return cbor2.dumps({"type": "ping-v1"})


def vault_transfer(filename, vault, note=None, timestamp=5):
    return cbor2.dumps({"type": "vault-transfer-v1", "filename": filename, "vault_bytes": vault,
                        "note": note, "timestamp": timestamp})


def array_head(count):
    return b"\x9a" + struct.pack(">I", count)


def identity_with_empty_arrays(name, device, size):
    """An Identity map of `size` bytes whose extra key "x" holds an array of
    empty arrays, as many as the size leaves room for."""
    fields = b"".join(cbor2.dumps(item) for item in (
        "type", "identity-v1", "name", name, "device", device, "x"))
    count = size - 1 - len(fields) - 5
    return b"\xa4" + fields + array_head(count) + b"\x80" * count


def vault_transfer_of_integers(filename, size, byte=1):
    """A VaultTransfer of `size` bytes whose vault_bytes are an array of
    integers; below 24 each takes one byte of the encoding."""
    head = b"".join(cbor2.dumps(item) for item in (
        "type", "vault-transfer-v1", "filename", filename, "vault_bytes"))
    tail = b"".join(cbor2.dumps(item) for item in ("note", None, "timestamp", 5))
    count = size - 1 - len(head) - 5 - len(tail)
    return b"\xa5" + head + array_head(count) + cbor2.dumps(byte) * count + tail, count


def nested_array_heads(size):
    """Array heads that each declare as many items as the bytes after them."""
    size -= size % 5
    out = bytearray()
    while len(out) + 5 <= size:
        out += b"\x9a" + struct.pack(">I", size - len(out) - 5)
    return bytes(out)


def empty_arrays(size):
    return b"\x9a" + struct.pack(">I", size - 5) + b"\x80" * (size - 5)


def vault_transfer_overhead(filename, note, timestamp_digits_like=1_700_000_000_000):
    """Bytes that a VaultTransfer adds around a vault of 65,536 bytes or more."""
    probe = {"type": "vault-transfer-v1", "filename": filename, "vault_bytes": b"\0" * 65_536,
             "note": note, "timestamp": timestamp_digits_like}
    return len(cbor2.dumps(probe)) - 65_536


class Receiver:
    """A listener on 127.0.0.1 that holds a static key, as a device would that
    received direct transfers: it serves one connection, reads one message
    and reports what came."""

    def __init__(self, own_secret):
        self.own_secret = own_secret
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.listener.settimeout(60)
        self.port = self.listener.getsockname()[1]
        self.handshake_done = False
        self.message = None
        self.error = None
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        try:
            conn, _ = self.listener.accept()
            with conn:
                conn.settimeout(60)
                link = Link(conn, False, self.own_secret)
                link.handshake()
                self.handshake_done = True
                self.message = link.recv_message()
        except Exception as error:  # reported to the test, which names it
            self.error = repr(error)
        finally:
            self.listener.close()

    def result(self, timeout=60):
        self._thread.join(timeout)
        return self.message
