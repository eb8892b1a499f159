'use strict';
// Chat envelopes: the conversation key, ChatEnvelope, PortableChatEnvelope and
// the Open panel's reader of the portable form.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, plain, errorOf } = require('./harness');

const ALICE = 'A1'.repeat(32);
const BOB = '0b'.repeat(32);
const CANT = "[can't decrypt — wrong phrase or different device]";
let ctx, V, C;

test.before(async () => {
  ctx = await loadPage();
  V = ctx.uvoVault;
  C = ctx.uvoChatEnvelope;
});

const hex = (bytes) => Buffer.from(bytes).toString('hex');

test('the label is 12 ASCII characters ending in a colon', () => {
  assert.equal(V.CHAT_KEY_LABEL.length, 12);
  assert.match(V.CHAT_KEY_LABEL, /^[\x21-\x7e]{11}:$/);
});

test('the conversation key is BLAKE2b-256 of phrase, label and the sorted ids', () => {
  const key = hex(V.deriveChatKey('tea at noon', ALICE, BOB));
  const lo = BOB.toLowerCase();
  const hi = ALICE.toLowerCase();
  const input = Buffer.concat([Buffer.from('tea at noon'), Buffer.from(V.CHAT_KEY_LABEL + lo + ':' + hi)]);
  const OwnUint8Array = require('node:vm').runInContext('Uint8Array', ctx);
  assert.equal(key, hex(ctx.sodium.crypto_generichash(32, new OwnUint8Array(input), null)));
  // Symmetric in the two ids, whatever their case.
  for (const [a, b] of [[BOB, ALICE], [ALICE.toLowerCase(), BOB.toUpperCase()], [BOB.toUpperCase(), ALICE]]) {
    assert.equal(hex(V.deriveChatKey('tea at noon', a, b)), key);
    assert.equal(hex(C.deriveKey('tea at noon', a, b)), key);
  }
  assert.notEqual(hex(V.deriveChatKey('tea at noon ', ALICE, BOB)), key);
  assert.notEqual(hex(V.deriveChatKey('tea at noon', ALICE, 'cc'.repeat(32))), key);
  assert.equal(errorOf(() => C.deriveKey('tea at noon', '', BOB)) !== null, true);
});

test('a sealed message opens under the same key only', () => {
  const key = C.deriveKey('tea at noon', ALICE, BOB);
  const sealed = C.encryptMessage('hi Bob — 🫖', key);
  assert.equal(Buffer.from(sealed.nonce, 'base64url').length, 24);
  assert.equal(Buffer.from(sealed.ct, 'base64url').length, Buffer.byteLength('hi Bob — 🫖') + 16);
  assert.equal(C.decryptMessage(sealed, C.deriveKey('tea at noon', BOB, ALICE)), 'hi Bob — 🫖');
  assert.equal(C.decryptMessage(sealed, C.deriveKey('tea at noon!', BOB, ALICE)), CANT);
  assert.equal(C.decryptMessage({ nonce: '***', ct: sealed.ct }, key), CANT);
  assert.equal(C.decryptMessage({ nonce: sealed.nonce }, key), CANT);
});

test('ChatEnvelope text and its recognition', () => {
  const key = C.deriveKey('p', ALICE, BOB);
  const text = C.chatEnvelopeText(C.encryptMessage('m', key));
  assert.match(text, /^\{"v":1,"nonce":"[A-Za-z0-9_-]{32}","ct":"[A-Za-z0-9_-]+"\}$/);
  const { nonce, ct } = JSON.parse(text);
  assert.deepEqual(plain(C.parseChatEnvelope(text)), { nonce, ct });
  for (const other of [' ' + text, 'hello', '{"v":2,"nonce":"a","ct":"b"}', '{"v":"1","nonce":"a","ct":"b"}',
    '{"v":1,"nonce":"","ct":"b"}', '{"v":1,"nonce":"a"}', '{broken', '']) {
    assert.equal(C.parseChatEnvelope(other), null, other);
  }
});

test('the portable envelope round trip through the Open panel reader', () => {
  const key = C.deriveKey('tea at noon', ALICE, BOB);
  const sealed = C.encryptMessage('see you at <b>noon</b>', key);
  const portable = C.portableChatEnvelope(sealed, ALICE, BOB);
  const parsed = JSON.parse(portable);
  assert.deepEqual(Object.keys(parsed), ['schema', 'ids', 'nonce', 'ct', 'v']);
  assert.equal(parsed.schema, 'UVO-CHAT-ENVELOPE-V1');
  assert.deepEqual(parsed.ids, [BOB.toLowerCase(), ALICE.toLowerCase()]);
  assert.equal(parsed.v, 1);
  const opened = V.tryDecryptChatEnvelope('\n ' + portable + ' \n', 'tea at noon');
  assert.equal(opened.plaintext, 'see you at <b>noon</b>');
  assert.equal(opened.meta,
    'Schema: UVO-CHAT-ENVELOPE-V1  |  Participants: 0b0b0b0b… ↔ a1a1a1a1…');
  // Ids in any order and case give the same key.
  const shuffled = JSON.stringify({ ...parsed, ids: [ALICE.toUpperCase(), BOB.toUpperCase()] });
  assert.equal(V.tryDecryptChatEnvelope(shuffled, 'tea at noon').plaintext, 'see you at <b>noon</b>');
});

test('the reader answers null for anything that is not a portable envelope', () => {
  const cases = ['', '   ', 'KAP-VAULT-V2.abc', '[1,2]', '{not json', '{"schema":"KAP-DORN-VX-VAULT-V2"}',
    '{"v":1,"nonce":"a","ct":"b"}', '{"schema":"uvo-chat-envelope-v1","ids":[],"nonce":"a","ct":"b"}'];
  for (const text of cases) assert.equal(V.tryDecryptChatEnvelope(text, 'p'), null, text);
});

test('the reader refuses broken envelopes with its messages', () => {
  const key = C.deriveKey('tea at noon', ALICE, BOB);
  const good = JSON.parse(C.portableChatEnvelope(C.encryptMessage('m', key), ALICE, BOB));
  const env = (change) => JSON.stringify({ ...good, ...change });
  const cases = [
    [env({ ids: [ALICE] }), 'tea at noon', "Chat envelope missing 'ids' pair"],
    [env({ ids: [ALICE, BOB, BOB] }), 'tea at noon', "Chat envelope missing 'ids' pair"],
    [env({ ids: 'ab' }), 'tea at noon', "Chat envelope missing 'ids' pair"],
    [env({ nonce: 5 }), 'tea at noon', "Chat envelope missing 'nonce' or 'ct'"],
    [env({ ct: undefined }), 'tea at noon', "Chat envelope missing 'nonce' or 'ct'"],
    [env({}), '', 'Type the shared phrase to decrypt the chat message'],
    [env({ ct: '@@@' }), 'tea at noon', 'Chat envelope base64 malformed'],
    [env({}), 'tea at noon ', 'Wrong phrase (AEAD auth tag mismatch)'],
    [env({}), ' tea at noon', 'Wrong phrase (AEAD auth tag mismatch)'],
    [env({ ids: [ALICE, 'cc'.repeat(32)] }), 'tea at noon', 'Wrong phrase (AEAD auth tag mismatch)'],
    [env({ nonce: good.nonce.slice(0, 16) }), 'tea at noon', 'Wrong phrase (AEAD auth tag mismatch)'],
  ];
  for (const [text, phrase, message] of cases) {
    assert.equal(errorOf(() => V.tryDecryptChatEnvelope(text, phrase)), message, text);
  }
});

test('the key and the plaintext buffers are zeroed after use', () => {
  const seen = [];
  const real = ctx.sodium.crypto_generichash;
  ctx.sodium.crypto_generichash = (...args) => {
    seen.push(args[1]);
    const out = real(...args);
    seen.push(out);
    return out;
  };
  try {
    const key = C.deriveKey('tea at noon', ALICE, BOB);
    const copy = key.slice();
    const portable = C.portableChatEnvelope(C.encryptMessage('m', copy), ALICE, BOB);
    seen.length = 0;
    V.tryDecryptChatEnvelope(portable, 'tea at noon');
    assert.equal(seen.length, 2);
    for (const buf of seen) assert.ok(buf.every((b) => b === 0), 'joined input and key zeroed');
  } finally {
    ctx.sodium.crypto_generichash = real;
  }
});
