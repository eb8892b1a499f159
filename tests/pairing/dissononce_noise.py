"""Noise_XK_25519_ChaChaPoly_BLAKE2b on dissononce, the independent implementation
that our link is checked against. Shared by the interoperation peer and the
generator of the recorded handshake."""

from dissononce.cipher.chachapoly import ChaChaPolyCipher
from dissononce.dh.x25519.private import PrivateKey
from dissononce.dh.x25519.public import PublicKey
from dissononce.dh.x25519.x25519 import X25519DH
from dissononce.hash.blake2b import Blake2bHash
from dissononce.processing.handshakepatterns.interactive.XK import XKHandshakePattern
from dissononce.processing.impl.cipherstate import CipherState
from dissononce.processing.impl.handshakestate import HandshakeState
from dissononce.processing.impl.symmetricstate import SymmetricState


class FixedEphemeralDH(X25519DH):
    """X25519 whose fresh key pair is a chosen one, to reproduce a handshake."""

    def __init__(self, ephemeral_secret):
        super().__init__()
        self._ephemeral_secret = ephemeral_secret

    def generate_keypair(self, privatekey=None):
        if privatekey is None and self._ephemeral_secret is not None:
            privatekey = PrivateKey(self._ephemeral_secret)
        return super().generate_keypair(privatekey)


def keypair(secret):
    return X25519DH().generate_keypair(PrivateKey(secret))


def handshake_state(initiator, own_secret, responder_public=None, ephemeral_secret=None):
    dh = FixedEphemeralDH(ephemeral_secret)
    state = HandshakeState(SymmetricState(CipherState(ChaChaPolyCipher()), Blake2bHash()), dh)
    rs = PublicKey(responder_public) if responder_public is not None else None
    state.initialize(XKHandshakePattern(), initiator, b"", s=keypair(own_secret), rs=rs)
    assert state.protocol_name == "Noise_XK_25519_ChaChaPoly_BLAKE2b", state.protocol_name
    return state


def write(state):
    """The next handshake message with an empty payload, and the cipher pair
    (initiator's sending state first) once the handshake is done."""
    buffer = bytearray()
    ciphers = state.write_message(b"", buffer)
    return bytes(buffer), ciphers


def read(state, message):
    payload = bytearray()
    ciphers = state.read_message(bytes(message), payload)
    return ciphers
