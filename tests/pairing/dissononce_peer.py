#!/usr/bin/python3
"""A Noise link peer on dissononce, over 127.0.0.1, for the interoperation tests.

  dissononce_peer.py responder OWN_SECRET_HEX
      listens on 127.0.0.1, prints its port, serves one connection
  dissononce_peer.py initiator OWN_SECRET_HEX RESPONDER_PUBLIC_HEX PORT

After the handshake it sends one transport frame holding the remote static key
it learned, then echoes every frame it receives until the other side closes.
Exits 0 only if all of that went well."""

import os
import socket
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dissononce_noise as noise  # noqa: E402
from dissononce_link import handshake, recv_frame, send_frame  # noqa: E402


def serve(conn, state, initiator):
    conn.settimeout(20)
    send_cipher, recv_cipher = handshake(conn, state, initiator)
    send_frame(conn, send_cipher.encrypt_with_ad(b"", state.rs.data))
    while True:
        body = recv_frame(conn)
        if body is None:
            return
        plaintext = recv_cipher.decrypt_with_ad(b"", body)
        send_frame(conn, send_cipher.encrypt_with_ad(b"", plaintext))


def main():
    role, own_secret = sys.argv[1], bytes.fromhex(sys.argv[2])
    if role == "responder":
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        listener.settimeout(20)
        print(listener.getsockname()[1], flush=True)
        conn, _ = listener.accept()
        serve(conn, noise.handshake_state(False, own_secret), False)
    else:
        responder_public, port = bytes.fromhex(sys.argv[3]), int(sys.argv[4])
        conn = socket.create_connection(("127.0.0.1", port), timeout=20)
        serve(conn, noise.handshake_state(True, own_secret, responder_public), True)


if __name__ == "__main__":
    main()
