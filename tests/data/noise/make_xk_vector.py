#!/usr/bin/python3
"""Writes xk_vector.txt: one Noise_XK_25519_ChaChaPoly_BLAKE2b handshake with
fixed static and ephemeral keys, made with Debian's python3-dissononce, the
independent implementation. Run: /usr/bin/python3 tests/data/noise/make_xk_vector.py"""

import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "noise"))
import dissononce_noise as noise  # noqa: E402

initiator_static = bytes(range(0x01, 0x21))
responder_static = bytes(range(0x21, 0x41))
initiator_ephemeral = bytes(range(0x41, 0x61))
responder_ephemeral = bytes(range(0x61, 0x81))
initiator_text = b"hello from the initiator"
responder_text = b"hello from the responder"

responder_public = noise.keypair(responder_static).public.data
initiator = noise.handshake_state(True, initiator_static, responder_public, initiator_ephemeral)
responder = noise.handshake_state(False, responder_static, None, responder_ephemeral)

message1, _ = noise.write(initiator)
noise.read(responder, message1)
message2, _ = noise.write(responder)
noise.read(initiator, message2)
message3, (initiator_send, _) = noise.write(initiator)
(_, responder_send) = noise.read(responder, message3)

rows = [
    ("initiator_static_secret", initiator_static),
    ("initiator_static_public", noise.keypair(initiator_static).public.data),
    ("responder_static_secret", responder_static),
    ("responder_static_public", responder_public),
    ("initiator_ephemeral_secret", initiator_ephemeral),
    ("responder_ephemeral_secret", responder_ephemeral),
    ("message1", message1),
    ("message2", message2),
    ("message3", message3),
    ("initiator_plaintext", initiator_text),
    ("initiator_transport", initiator_send.encrypt_with_ad(b"", initiator_text)),
    ("responder_plaintext", responder_text),
    ("responder_transport", responder_send.encrypt_with_ad(b"", responder_text)),
]

with open(os.path.join(here, "xk_vector.txt"), "w") as out:
    out.write("# Noise_XK_25519_ChaChaPoly_BLAKE2b, empty prologue and payloads, recorded\n")
    out.write("# with python3-dissononce by make_xk_vector.py in this folder.\n")
    out.write("# Messages are handshake message bodies and the first transport message\n")
    out.write("# of each side, without the 2-byte frame length. name hex, one a line.\n")
    for name, value in rows:
        out.write("%s %s\n" % (name, value.hex()))
