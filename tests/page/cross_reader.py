#!/usr/bin/python3
"""A second, independent reader and writer of V2 vault documents and chat
envelopes, on PyNaCl. It shares no code with the page.

  cross_reader.py open VAULT_FILE PHRASE        -> {"message", "envelope_id"}
  cross_reader.py lock OUT_FILE MODE OPS MEM    (message and phrase as JSON on stdin)
  cross_reader.py chat-open PHRASE              (portable envelope on stdin) -> {"message"}
"""
import base64
import datetime
import hashlib
import json
import sys

import nacl.bindings as b
import nacl.pwhash.argon2id as argon2id
import nacl.utils

SCHEMA_V2 = "KAP-DORN-VX-VAULT-V2"
AEAD = "XChaCha20-Poly1305"
CHAT_KEY_LABEL = b"UVO-CHAT-K1:"


def canonical(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode()


def unb64(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def b64(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def aad_v2(doc):
    kdf = doc["kdf"]
    return canonical({
        "content": {"algorithm": doc["content"]["algorithm"], "nonce": doc["content"]["nonce"]},
        "created_at": doc["created_at"],
        "kdf": {k: kdf[k] for k in ("algorithm", "memlimit", "opslimit", "salt")},
        "mode": doc["mode"],
        "schema": doc["schema"],
        "version": doc["version"],
        "wrap": {"algorithm": doc["wrap"]["algorithm"], "nonce": doc["wrap"]["nonce"]},
    })


def derive(phrase, doc_kdf, salt):
    return argon2id.kdf(32, phrase.encode(), salt,
                        opslimit=doc_kdf["opslimit"], memlimit=doc_kdf["memlimit"])


def open_vault(path, phrase):
    with open(path, encoding="utf-8") as f:
        doc = json.load(f)
    assert doc["schema"] == SCHEMA_V2, doc["schema"]
    aad = aad_v2(doc)
    wrap_key = derive(phrase, doc["kdf"], unb64(doc["kdf"]["salt"]))
    vault_key = b.crypto_aead_xchacha20poly1305_ietf_decrypt(
        unb64(doc["wrap"]["wrapped_key"]), aad, unb64(doc["wrap"]["nonce"]), wrap_key)
    message = b.crypto_aead_xchacha20poly1305_ietf_decrypt(
        unb64(doc["content"]["ciphertext"]), aad, unb64(doc["content"]["nonce"]), vault_key)
    envelope_id = hashlib.sha256(canonical(doc)).hexdigest()
    return {"message": message.decode("utf-8"), "envelope_id": envelope_id}


def lock_vault(out, mode, ops, mem, message, phrase):
    salt = nacl.utils.random(16)
    wrap_nonce = nacl.utils.random(24)
    content_nonce = nacl.utils.random(24)
    vault_key = nacl.utils.random(32)
    now = datetime.datetime.now(datetime.timezone.utc)
    doc = {
        "schema": SCHEMA_V2,
        "version": "0.28.1",
        "created_at": now.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (now.microsecond // 1000),
        "mode": mode,
        "kdf": {"algorithm": "argon2id", "opslimit": ops, "memlimit": mem, "salt": b64(salt)},
        "wrap": {"algorithm": AEAD, "nonce": b64(wrap_nonce), "wrapped_key": ""},
        "content": {"algorithm": AEAD, "nonce": b64(content_nonce), "ciphertext": ""},
    }
    aad = aad_v2(doc)
    wrap_key = derive(phrase, doc["kdf"], salt)
    doc["wrap"]["wrapped_key"] = b64(
        b.crypto_aead_xchacha20poly1305_ietf_encrypt(vault_key, aad, wrap_nonce, wrap_key))
    doc["content"]["ciphertext"] = b64(
        b.crypto_aead_xchacha20poly1305_ietf_encrypt(message.encode(), aad, content_nonce, vault_key))
    with open(out, "w", encoding="utf-8") as f:
        json.dump(doc, f, indent=2, ensure_ascii=False)
    return {"envelope_id": hashlib.sha256(canonical(doc)).hexdigest()}


def open_chat(envelope, phrase):
    ids = sorted(str(i).lower() for i in envelope["ids"])
    key = hashlib.blake2b(
        phrase.encode() + CHAT_KEY_LABEL + ids[0].encode() + b":" + ids[1].encode(),
        digest_size=32).digest()
    plain = b.crypto_aead_xchacha20poly1305_ietf_decrypt(
        unb64(envelope["ct"]), None, unb64(envelope["nonce"]), key)
    return {"message": plain.decode("utf-8")}


def main(argv):
    if argv[1] == "open":
        result = open_vault(argv[2], argv[3])
    elif argv[1] == "lock":
        given = json.load(sys.stdin)
        result = lock_vault(argv[2], argv[3], int(argv[4]), int(argv[5]),
                            given["message"], given["phrase"])
    elif argv[1] == "chat-open":
        result = open_chat(json.load(sys.stdin), argv[2])
    else:
        raise SystemExit("unknown command " + argv[1])
    sys.stdout.write(json.dumps(result))


if __name__ == "__main__":
    main(sys.argv)
