"""The phrase-locked documents' key derivation and cipher, written with
hashlib and PyNaCl, to check our sealing from outside.

  seal_peer.py open LABEL PHRASE AD NONCE CIPHERTEXT  -> prints the plaintext
  seal_peer.py seal LABEL PHRASE AD PLAINTEXT         -> prints nonce and ciphertext
Every argument and output is hex.
"""
import hashlib
import sys

from nacl.bindings import (
    crypto_aead_xchacha20poly1305_ietf_decrypt,
    crypto_aead_xchacha20poly1305_ietf_encrypt,
)
from nacl.utils import random


def derive(label, phrase):
    return hashlib.blake2b(label + phrase, digest_size=32).digest()


def main(mode, label, phrase, ad, *rest):
    key = derive(bytes.fromhex(label), bytes.fromhex(phrase))
    ad = bytes.fromhex(ad)
    if mode == "open":
        nonce, ciphertext = (bytes.fromhex(x) for x in rest)
        print(crypto_aead_xchacha20poly1305_ietf_decrypt(ciphertext, ad, nonce, key).hex())
    else:
        nonce = random(24)
        ciphertext = crypto_aead_xchacha20poly1305_ietf_encrypt(bytes.fromhex(rest[0]), ad, nonce, key)
        print(nonce.hex(), ciphertext.hex())


main(*sys.argv[1:])
