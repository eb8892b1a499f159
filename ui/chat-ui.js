// Chat message formats: the conversation key, sealing and opening a message,
// the stored `ChatEnvelope` and the copyable `PortableChatEnvelope`.
// The key derivation itself lives in chat.js, which the Open panel also
// needs, so both scripts use the one label.
(function (root) {
  'use strict';

  const CANT_DECRYPT = "[can't decrypt \u2014 wrong phrase or different device]";
  const NONCE_BYTES = 24;
  const utf8Encoder = new TextEncoder();
  const strictUtf8 = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });

  function lib() {
    return root.sodium;
  }

  function b64(bytes) {
    return lib().to_base64(bytes, lib().base64_variants.URLSAFE_NO_PADDING);
  }

  function unb64(text) {
    return lib().from_base64(text, lib().base64_variants.URLSAFE_NO_PADDING);
  }

  // The conversation key for a phrase, this device's id and the peer's id.
  function deriveKey(phrase, ownHex, peerHex) {
    if (!ownHex) throw new Error('own public key not loaded yet');
    return root.uvoVault.deriveChatKey(phrase, ownHex, peerHex);
  }

  function encryptMessage(text, key) {
    const nonce = lib().randombytes_buf(NONCE_BYTES);
    const bytes = utf8Encoder.encode(text);
    try {
      const ct = lib().crypto_aead_xchacha20poly1305_ietf_encrypt(bytes, null, null, nonce, key);
      return { nonce: b64(nonce), ct: b64(ct) };
    } finally {
      lib().memzero(bytes);
    }
  }

  function decryptMessage(envelope, key) {
    let plain = null;
    try {
      const nonce = unb64(envelope.nonce);
      const ct = unb64(envelope.ct);
      plain = lib().crypto_aead_xchacha20poly1305_ietf_decrypt(null, ct, null, nonce, key);
      return strictUtf8.decode(plain);
    } catch (_) {
      return CANT_DECRYPT;
    } finally {
      if (plain) lib().memzero(plain);
    }
  }

  // The text stored and relayed for one chat message.
  function chatEnvelopeText(sealed) {
    return JSON.stringify({ v: 1, nonce: sealed.nonce, ct: sealed.ct });
  }

  // The envelope's fields when a stored text is a ChatEnvelope, else null.
  function parseChatEnvelope(text) {
    if (typeof text !== 'string' || text[0] !== '{') return null;
    let env;
    try {
      env = JSON.parse(text);
    } catch (_) {
      return null;
    }
    if (typeof env !== 'object' || env === null || env.v !== 1) return null;
    if (!env.nonce || !env.ct) return null;
    return { nonce: env.nonce, ct: env.ct };
  }

  function portableChatEnvelope(sealed, idA, idB) {
    const ids = [String(idA).toLowerCase(), String(idB).toLowerCase()].sort();
    return JSON.stringify({
      schema: root.uvoVault.CHAT_ENVELOPE_SCHEMA,
      ids: ids,
      nonce: sealed.nonce,
      ct: sealed.ct,
      v: 1,
    });
  }

  Object.defineProperty(root, 'uvoChatEnvelope', {
    value: Object.freeze({
      CANT_DECRYPT,
      deriveKey,
      encryptMessage,
      decryptMessage,
      chatEnvelopeText,
      parseChatEnvelope,
      portableChatEnvelope,
    }),
  });
})(this);
