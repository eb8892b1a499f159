"""The link's framing and handshake on a connected socket, for the peers built
on dissononce: each frame is a two-byte big-endian length and that many bytes,
and the three XK handshake messages travel as frames."""

import struct

import dissononce_noise as noise


def recv_exact(conn, count):
    """count bytes, or None when the other side closed first."""
    data = bytearray()
    while len(data) < count:
        chunk = conn.recv(count - len(data))
        if not chunk:
            return None
        data.extend(chunk)
    return bytes(data)


def recv_frame(conn):
    """The body of the next frame, or None when the stream ended between frames."""
    header = recv_exact(conn, 2)
    if header is None:
        return None
    body = recv_exact(conn, struct.unpack(">H", header)[0])
    if body is None:
        raise EOFError("stream ended inside a frame")
    return body


def send_frame(conn, body):
    conn.sendall(struct.pack(">H", len(body)) + body)


def handshake(conn, state, initiator):
    """Runs the handshake of state; the (sending, receiving) cipher pair."""
    ciphers = None
    for step in range(3):
        if (step % 2 == 0) == initiator:
            message, ciphers = noise.write(state)
            send_frame(conn, message)
        else:
            message = recv_frame(conn)
            if message is None:
                raise EOFError("closed during the handshake")
            ciphers = noise.read(state, message)
    return ciphers if initiator else (ciphers[1], ciphers[0])
