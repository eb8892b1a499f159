'use strict';
// Every structural check of opening, as one table of broken documents.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, bytesIn, plain, errorOf } = require('./harness');

const MIB = 1024 * 1024;
const PHRASE = 'river-stone-lamp-eight-42';
let ctx, V, v2, v1, derivations;

test.before(async () => {
  ctx = await loadPage();
  V = ctx.uvoVault;
  const lock = { plaintext: 'broken documents', password: PHRASE, mode: 'share', opslimit: 1, memlimit: 8 * MIB };
  v2 = plain(V.encryptVaultV2(lock));
  v1 = plain(V.encryptVaultV1(lock));
  // Count key derivations, to show which checks come before any.
  const real = ctx.sodium.crypto_pwhash;
  derivations = 0;
  ctx.sodium.crypto_pwhash = (...args) => {
    derivations += 1;
    return real(...args);
  };
});

const b64 = (n) => Buffer.alloc(n, 7).toString('base64url');
const SCHEMA_HINT = ' (expected KAP-DORN-VX-VAULT-V2 or KAP-DORN-VX-VAULT-V1)';

// [name, base document, change, message, phrase]
const CASES = [
  ['null', 'v2', () => null, 'Vault malformed: not an object'],
  ['a text', 'v2', () => 'KAP-DORN-VX-VAULT-V2', 'Vault malformed: not an object'],
  ['a number', 'v2', () => 7, 'Vault malformed: not an object'],
  ['no schema', 'v2', (d) => { delete d.schema; }, 'Unsupported vault schema: "undefined"' + SCHEMA_HINT],
  ['other schema', 'v2', (d) => { d.schema = 'KAP-DORN-VX-VAULT-V3'; }, 'Unsupported vault schema: "KAP-DORN-VX-VAULT-V3"' + SCHEMA_HINT],
  ['null schema', 'v2', (d) => { d.schema = null; }, 'Unsupported vault schema: "null"' + SCHEMA_HINT],
  ['schema before the rest', 'v2', (d) => { d.schema = 'x'; delete d.version; }, 'Unsupported vault schema: "x"' + SCHEMA_HINT],
  ['no version', 'v2', (d) => { delete d.version; delete d.created_at; }, 'Vault malformed: missing version'],
  ['numeric version', 'v1', (d) => { d.version = 28; }, 'Vault malformed: missing version'],
  ['no created_at', 'v2', (d) => { d.created_at = 0; d.mode = 'x'; }, 'Vault malformed: missing created_at'],
  ['other mode', 'v2', (d) => { d.mode = 'both'; delete d.kdf; }, 'Vault malformed: mode must be "self" or "share"'],
  ['no mode', 'v1', (d) => { delete d.mode; }, 'Vault malformed: mode must be "self" or "share"'],
  ['no kdf', 'v2', (d) => { delete d.kdf; }, 'Vault malformed: missing kdf section'],
  ['null kdf', 'v1', (d) => { d.kdf = null; }, 'Vault malformed: missing kdf section'],
  ['text kdf', 'v2', (d) => { d.kdf = 'argon2id'; }, 'Vault malformed: missing kdf section'],
  ['other kdf', 'v2', (d) => { d.kdf.algorithm = 'scrypt'; d.kdf.opslimit = 99; }, 'Unsupported KDF algorithm: scrypt'],
  ['no kdf algorithm', 'v2', (d) => { delete d.kdf.algorithm; }, 'Unsupported KDF algorithm: undefined'],
  ['null kdf algorithm', 'v1', (d) => { d.kdf.algorithm = null; }, 'Unsupported KDF algorithm: null'],
  ['opslimit 0', 'v2', (d) => { d.kdf.opslimit = 0; }, 'KDF opslimit out of range (1-10)'],
  ['opslimit 11', 'v2', (d) => { d.kdf.opslimit = 11; d.kdf.memlimit = 0; }, 'KDF opslimit out of range (1-10)'],
  ['opslimit as text', 'v1', (d) => { d.kdf.opslimit = '4'; }, 'KDF opslimit out of range (1-10)'],
  ['memlimit below 8 MiB', 'v2', (d) => { d.kdf.memlimit = 8 * MIB - 1; }, 'KDF memlimit out of range (8-256 MiB)'],
  ['memlimit above 256 MiB', 'v2', (d) => { d.kdf.memlimit = 256 * MIB + 1; }, 'KDF memlimit out of range (8-256 MiB)'],
  ['huge memlimit', 'v1', (d) => { d.kdf.memlimit = 2 ** 40; }, 'KDF memlimit out of range (8-256 MiB)'],
  ['memlimit as text', 'v2', (d) => { d.kdf.memlimit = String(d.kdf.memlimit); }, 'KDF memlimit out of range (8-256 MiB)'],
  ['numeric salt', 'v2', (d) => { d.kdf.salt = 16; delete d.wrap; }, 'Vault malformed: kdf.salt must be a string'],
  ['no wrap', 'v2', (d) => { delete d.wrap; }, 'Unsupported wrap algorithm: undefined'],
  ['other wrap', 'v2', (d) => { d.wrap.algorithm = 'AES-256-GCM'; }, 'Unsupported wrap algorithm: AES-256-GCM'],
  ['no wrap nonce', 'v2', (d) => { delete d.wrap.nonce; delete d.content; }, 'Vault malformed: missing wrap.nonce'],
  ['no wrapped key', 'v2', (d) => { d.wrap.wrapped_key = null; }, 'Vault malformed: missing wrap.wrapped_key'],
  ['no content', 'v2', (d) => { delete d.content; }, 'Unsupported content algorithm: undefined'],
  ['other content', 'v2', (d) => { d.content.algorithm = 'xchacha20poly1305'; }, 'Unsupported content algorithm: xchacha20poly1305'],
  ['no content nonce', 'v2', (d) => { d.content.nonce = 24; }, 'Vault malformed: missing content.nonce'],
  ['no ciphertext', 'v2', (d) => { delete d.content.ciphertext; }, 'Vault malformed: missing content.ciphertext'],
  ['V1 without aead', 'v1', (d) => { delete d.aead; }, 'Unsupported AEAD algorithm: undefined'],
  ['V1 other aead', 'v1', (d) => { d.aead.algorithm = 'ChaCha20-Poly1305'; }, 'Unsupported AEAD algorithm: ChaCha20-Poly1305'],
  ['V2 with only aead', 'v2', (d) => { d.aead = v1.aead; delete d.wrap; delete d.content; }, 'Unsupported wrap algorithm: undefined'],
  ['V1 no nonce', 'v1', (d) => { delete d.aead.nonce; }, 'Vault malformed: missing aead.nonce'],
  ['V1 no ciphertext', 'v1', (d) => { d.aead.ciphertext = []; }, 'Vault malformed: missing aead.ciphertext'],
  ['empty phrase', 'v2', (d) => { d.kdf.salt = 'x'; }, 'Type the phrase', ''],
  ['V1 empty phrase', 'v1', () => {}, 'Type the phrase', ''],
  ['short salt', 'v2', (d) => { d.kdf.salt = b64(15); d.wrap.nonce = b64(23); }, 'Vault malformed: salt length'],
  ['short wrap nonce', 'v2', (d) => { d.wrap.nonce = b64(23); d.content.nonce = b64(1); }, 'Vault malformed: wrap nonce length'],
  ['long content nonce', 'v2', (d) => { d.content.nonce = b64(25); d.wrap.wrapped_key = b64(1); }, 'Vault malformed: content nonce length'],
  ['short wrapped key', 'v2', (d) => { d.wrap.wrapped_key = b64(47); d.content.ciphertext = ''; }, 'Vault malformed: wrapped_key length (got 47)'],
  ['bare vault key', 'v2', (d) => { d.wrap.wrapped_key = b64(32); }, 'Vault malformed: wrapped_key length (got 32)'],
  ['empty ciphertext', 'v2', (d) => { d.content.ciphertext = ''; }, 'Vault malformed: empty ciphertext'],
  ['ciphertext over 1 MiB', 'v2', (d) => { d.content.ciphertext = b64(1048577); }, 'Vault too large (max 1024 KiB)'],
  ['V1 short nonce', 'v1', (d) => { d.aead.nonce = b64(12); d.kdf.salt = b64(16); }, 'Vault malformed: nonce length'],
  ['V1 short salt', 'v1', (d) => { d.kdf.salt = b64(8); }, 'Vault malformed: salt length'],
  ['V1 empty ciphertext', 'v1', (d) => { d.aead.ciphertext = ''; }, 'Vault malformed: empty ciphertext'],
  ['V1 ciphertext over 1 MiB', 'v1', (d) => { d.aead.ciphertext = b64(1048577); }, 'Vault too large (max 1024 KiB)'],
];

test('each broken document fails with its message, before any key derivation', () => {
  const bases = { v2, v1 };
  for (const [name, base, change, message, phrase = PHRASE] of CASES) {
    let doc = plain(bases[base]);
    const replaced = change(doc);
    if (replaced !== undefined) doc = replaced;
    const before = derivations;
    assert.equal(errorOf(() => V.decryptVault({ vault: doc, password: phrase })), message, name);
    assert.equal(derivations, before, `${name}: no key derivation`);
  }
});

test('text that is no base64url fails with the library error, before any derivation', () => {
  for (const field of [['kdf', 'salt'], ['wrap', 'nonce'], ['wrap', 'wrapped_key'], ['content', 'nonce'], ['content', 'ciphertext']]) {
    const doc = plain(v2);
    doc[field[0]][field[1]] = 'not*base64';
    const before = derivations;
    const message = errorOf(() => V.decryptVault({ vault: doc, password: PHRASE }));
    assert.ok(message && !message.startsWith('Vault malformed') && !message.startsWith('Could not'), `${field}: ${message}`);
    assert.equal(derivations, before);
  }
});

test('a ciphertext of exactly 1 MiB passes the size check', () => {
  const doc = plain(v2);
  doc.content.ciphertext = b64(1048576);
  const before = derivations;
  assert.equal(errorOf(() => V.decryptVault({ vault: doc, password: PHRASE })),
    'Could not decrypt: vault content was tampered with');
  assert.equal(derivations, before + 1);
});

test('the limits at both ends of their ranges are accepted', () => {
  for (const [ops, mem] of [[10, 8 * MIB], [1, 256 * MIB]]) {
    const doc = plain(v2);
    doc.kdf.opslimit = ops;
    doc.kdf.memlimit = mem;
    // Bound members changed, so the right phrase now reads as wrong: the caps let it through.
    assert.equal(errorOf(() => V.decryptVault({ vault: doc, password: PHRASE })),
      'Could not decrypt: wrong phrase or tampered vault');
  }
});

test('message bytes that are not UTF-8 are refused after opening', () => {
  const key = bytesIn(ctx, Array(32).fill(9));
  const doc = plain(V.encryptVaultV2({
    plaintext: 'x', password: PHRASE, mode: 'self', opslimit: 1, memlimit: 8 * MIB, vaultKey: bytesIn(ctx, key),
  }));
  const nonce = ctx.sodium.from_base64(doc.content.nonce, ctx.sodium.base64_variants.URLSAFE_NO_PADDING);
  const ct = ctx.sodium.crypto_aead_xchacha20poly1305_ietf_encrypt(
    bytesIn(ctx, [0x68, 0xc3, 0x28]), V.buildAADV2(doc), null, nonce, key);
  doc.content.ciphertext = Buffer.from(ct).toString('base64url');
  assert.equal(errorOf(() => V.decryptVault({ vault: doc, password: PHRASE })),
    'Decrypted bytes are not valid UTF-8 (vault may be corrupted)');
});

test('the caller-supplied vault key is wiped after locking', () => {
  const key = bytesIn(ctx, Array(32).fill(5));
  V.encryptVaultV2({ plaintext: 'x', password: PHRASE, mode: 'self', opslimit: 1, memlimit: 8 * MIB, vaultKey: key });
  assert.deepEqual([...key], Array(32).fill(0));
});
