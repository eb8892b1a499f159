'use strict';
// The vault document: locking, opening, canonical JSON, associated data,
// envelope ID, text armor, recovery sheet and file names.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { loadPage, bytesIn, plain, errorOf } = require('./harness');

const MIB = 1024 * 1024;
let ctx, V;
test.before(async () => {
  ctx = await loadPage();
  V = ctx.uvoVault;
});

function lockQuick(extra = {}) {
  return V.encryptVaultV2({
    plaintext: 'hello vault',
    password: 'correct horse battery staple',
    mode: 'self',
    opslimit: 1,
    memlimit: 8 * MIB,
    ...extra,
  });
}

test('every preset locks and opens in both modes', () => {
  const message = 'Grüße — 🔐 "quoted" \\ and\nnew line';
  for (const [key, preset] of Object.entries(V.LOCK_PRESETS)) {
    for (const mode of ['self', 'share']) {
      const doc = V.encryptVault({
        plaintext: message,
        password: 'pick four random words',
        mode,
        opslimit: preset.opslimit,
        memlimit: preset.memlimit,
      });
      assert.equal(doc.schema, 'KAP-DORN-VX-VAULT-V2', key);
      assert.equal(doc.mode, mode);
      assert.equal(doc.kdf.opslimit, preset.opslimit);
      assert.equal(doc.kdf.memlimit, preset.memlimit);
      const reread = V.parseVaultInput(V.vaultFileText(doc));
      assert.equal(V.decryptVault({ vault: reread, password: 'pick four random words' }), message);
    }
  }
});

test('presets and defaults have the fixed values', () => {
  assert.deepEqual(plain(V.LOCK_PRESETS), {
    quick: { opslimit: 1, memlimit: 32 * MIB, label: 'about 1 second' },
    strong: { opslimit: 4, memlimit: 96 * MIB, label: 'about 4 seconds' },
    vault: { opslimit: 6, memlimit: 128 * MIB, label: 'about 7 seconds' },
  });
  assert.equal(V.DEFAULT_PRESET_KEY, 'strong');
  // An absent or zero limit takes the default: 4 passes over 96 MiB.
  const doc = V.encryptVaultV2({ plaintext: 'x', password: 'y', mode: 'self', opslimit: 0 });
  assert.equal(doc.kdf.opslimit, 4);
  assert.equal(doc.kdf.memlimit, 96 * MIB);
});

test('a V2 document has its members in order and the right sizes', () => {
  const doc = lockQuick();
  assert.deepEqual(Object.keys(doc), ['schema', 'version', 'created_at', 'mode', 'kdf', 'wrap', 'content']);
  assert.deepEqual(Object.keys(doc.kdf), ['algorithm', 'opslimit', 'memlimit', 'salt']);
  assert.deepEqual(Object.keys(doc.wrap), ['algorithm', 'nonce', 'wrapped_key']);
  assert.deepEqual(Object.keys(doc.content), ['algorithm', 'nonce', 'ciphertext']);
  assert.equal(doc.version, '0.28.1');
  assert.match(doc.created_at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  const len = (t) => Buffer.from(t, 'base64url').length;
  assert.equal(len(doc.kdf.salt), 16);
  assert.equal(len(doc.wrap.nonce), 24);
  assert.equal(len(doc.wrap.wrapped_key), 48);
  assert.equal(len(doc.content.nonce), 24);
  assert.equal(len(doc.content.ciphertext), 'hello vault'.length + 16);
  for (const t of [doc.kdf.salt, doc.wrap.nonce, doc.wrap.wrapped_key, doc.content.ciphertext]) {
    assert.match(t, /^[A-Za-z0-9_-]+$/);
  }
});

test('the vault file is two-space JSON without a final newline', () => {
  const doc = lockQuick();
  const text = V.vaultFileText(doc);
  assert.equal(text, JSON.stringify(plain(doc), null, 2));
  assert.ok(text.startsWith('{\n  "schema": "KAP-DORN-VX-VAULT-V2",\n  "version": "0.28.1",'));
  assert.ok(text.includes('\n  "kdf": {\n    "algorithm": "argon2id",\n    "opslimit": 1,\n'));
  assert.ok(text.endsWith('\n  }\n}'));
});

test('given salt, nonces and key are used; the same inputs give the same ciphertext', () => {
  const fixed = {
    salt: bytesIn(ctx, Array(16).fill(1)),
    wrapNonce: bytesIn(ctx, Array(24).fill(2)),
    contentNonce: bytesIn(ctx, Array(24).fill(3)),
  };
  const a = lockQuick({ ...fixed, vaultKey: bytesIn(ctx, Array(32).fill(4)) });
  assert.equal(a.kdf.salt, Buffer.alloc(16, 1).toString('base64url'));
  assert.equal(a.wrap.nonce, Buffer.alloc(24, 2).toString('base64url'));
  assert.equal(a.content.nonce, Buffer.alloc(24, 3).toString('base64url'));
  const b = lockQuick({ ...fixed, vaultKey: bytesIn(ctx, Array(32).fill(4)) });
  if (a.created_at === b.created_at) assert.equal(a.content.ciphertext, b.content.ciphertext);
  // Fresh values differ from lock to lock.
  const c = lockQuick();
  const d = lockQuick();
  assert.notEqual(c.kdf.salt, d.kdf.salt);
  assert.notEqual(c.wrap.nonce, d.wrap.nonce);
  assert.notEqual(c.content.nonce, d.content.nonce);
  assert.notEqual(V.computeEnvelopeId(c), V.computeEnvelopeId(d));
});

test('lock input checks, in order, with their messages', () => {
  const ok = { plaintext: 'm', password: 'p', mode: 'self', opslimit: 1, memlimit: 8 * MIB };
  const cases = [
    [{ plaintext: '' }, 'Type a message before encrypting'],
    [{ plaintext: undefined, password: '' }, 'Type a message before encrypting'],
    [{ password: '' }, 'Type a phrase before encrypting'],
    [{ password: '', mode: 'x' }, 'Type a phrase before encrypting'],
    [{ mode: 'both' }, 'Pick a mode first'],
    [{ mode: undefined }, 'Pick a mode first'],
    [{ salt: bytesIn(ctx, Array(15).fill(0)) }, 'Invalid salt (must be 16 bytes)'],
    [{ wrapNonce: bytesIn(ctx, Array(23).fill(0)) }, 'Invalid wrap nonce (must be 24 bytes)'],
    [{ contentNonce: bytesIn(ctx, Array(25).fill(0)) }, 'Invalid content nonce (must be 24 bytes)'],
    [{ vaultKey: bytesIn(ctx, Array(31).fill(0)) }, 'Invalid vault_key (must be 32 bytes)'],
    [{ vaultKey: bytesIn(ctx, Array(31).fill(0)), opslimit: 11 }, 'Invalid vault_key (must be 32 bytes)'],
    [{ opslimit: 11 }, 'opslimit out of range'],
    [{ opslimit: -1 }, 'opslimit out of range'],
    [{ opslimit: 11, memlimit: 1 }, 'opslimit out of range'],
    [{ memlimit: 8 * MIB - 1 }, 'memlimit out of range'],
    [{ memlimit: 256 * MIB + 1 }, 'memlimit out of range'],
    [{ memlimit: 256 * MIB + 1, plaintext: 'x'.repeat(262145) }, 'memlimit out of range'],
    [{ plaintext: 'x'.repeat(262145) }, 'Message too large (max 256 KiB)'],
    // 87,382 three-byte characters are 262,146 UTF-8 bytes.
    [{ plaintext: '€'.repeat(87382) }, 'Message too large (max 256 KiB)'],
  ];
  for (const [change, message] of cases) {
    assert.equal(errorOf(() => V.encryptVaultV2({ ...ok, ...change })), message, JSON.stringify(Object.keys(change)));
  }
  assert.equal(errorOf(() => V.encryptVaultV1({ ...ok, nonce: bytesIn(ctx, Array(23).fill(0)) })),
    'Invalid nonce (must be 24 bytes)');
  assert.equal(errorOf(() => V.encryptVaultV1({ ...ok, mode: 'x' })), 'Pick a mode first');
});

test('the largest message locks; blanks only are a message', () => {
  const phrase = 'p p p p';
  for (const plaintext of ['x'.repeat(262144), '€'.repeat(87381) + 'x', '   ']) {
    const doc = lockQuick({ plaintext, password: phrase });
    assert.equal(V.decryptVault({ vault: doc, password: phrase }), plaintext);
  }
});

test('a leading U+FEFF survives the round trip', () => {
  const doc = lockQuick({ plaintext: '\uFEFFbom first' });
  assert.equal(V.decryptVault({ vault: doc, password: 'correct horse battery staple' }), '\uFEFFbom first');
});

test('V1 documents open, and carry the V1 members', () => {
  const doc = V.encryptVaultV1({ plaintext: 'old form', password: 'pw', mode: 'share', opslimit: 1, memlimit: 8 * MIB });
  assert.deepEqual(Object.keys(doc), ['schema', 'version', 'created_at', 'mode', 'kdf', 'aead']);
  assert.deepEqual(Object.keys(doc.aead), ['algorithm', 'nonce', 'ciphertext']);
  assert.equal(doc.schema, 'KAP-DORN-VX-VAULT-V1');
  assert.equal(V.decryptVault({ vault: plain(doc), password: 'pw' }), 'old form');
  assert.equal(errorOf(() => V.decryptVault({ vault: doc, password: 'pw ' })),
    'Could not decrypt: wrong phrase or tampered vault');
  const tampered = plain(doc);
  tampered.created_at = '2020-01-01T00:00:00.000Z';
  assert.equal(errorOf(() => V.decryptVault({ vault: tampered, password: 'pw' })),
    'Could not decrypt: wrong phrase or tampered vault');
});

test('a wrong phrase, tampered metadata and a tampered ciphertext', () => {
  const phrase = 'correct horse battery staple';
  const doc = plain(lockQuick({ mode: 'self' }));
  const wrongPhrase = 'Could not decrypt: wrong phrase or tampered vault';
  const tamperedContent = 'Could not decrypt: vault content was tampered with';
  const flip = (b64) => {
    const b = Buffer.from(b64, 'base64url');
    b[0] ^= 1;
    return b.toString('base64url');
  };
  const cases = [
    ['wrong phrase', (d) => d, phrase + 'x'],
    ['trailing blank', (d) => d, phrase + ' '],
    ['other normalisation', (d) => d, 'café'.normalize('NFD')],
    ['created_at', (d) => { d.created_at = '2026-01-01T00:00:00.000Z'; }],
    ['version', (d) => { d.version = '0.28.2'; }],
    ['mode', (d) => { d.mode = 'share'; }],
    ['salt', (d) => { d.kdf.salt = flip(d.kdf.salt); }],
    ['opslimit', (d) => { d.kdf.opslimit = 2; }],
    ['memlimit', (d) => { d.kdf.memlimit = 9 * MIB; }],
    ['wrap nonce', (d) => { d.wrap.nonce = flip(d.wrap.nonce); }],
    ['content nonce', (d) => { d.content.nonce = flip(d.content.nonce); }],
    ['wrapped key', (d) => { d.wrap.wrapped_key = flip(d.wrap.wrapped_key); }],
  ];
  for (const [name, change, password = phrase] of cases) {
    const d = plain(doc);
    change(d);
    assert.equal(errorOf(() => V.decryptVault({ vault: d, password })), wrongPhrase, name);
  }
  const d = plain(doc);
  d.content.ciphertext = flip(d.content.ciphertext);
  assert.equal(errorOf(() => V.decryptVault({ vault: d, password: phrase })), tamperedContent);
  // A phrase differing only in Unicode form is another phrase.
  const nfc = plain(lockQuick({ password: 'café au lait' }));
  assert.equal(errorOf(() => V.decryptVault({ vault: nfc, password: 'café au lait'.normalize('NFD') })), wrongPhrase);
});

test('unknown members are ignored but change the envelope ID', () => {
  const doc = plain(lockQuick());
  const id = V.computeEnvelopeId(doc);
  doc.note = 'added later';
  assert.equal(V.decryptVault({ vault: doc, password: 'correct horse battery staple' }), 'hello vault');
  assert.notEqual(V.computeEnvelopeId(doc), id);
});

test('canonical JSON sorts keys by UTF-16 code units at every level', () => {
  const value = {
    b: [3, { z: 1, a: null }, 'x'],
    a: { '\uFF61': 1, '\uD83D\uDE00': 2, B: true, a: false },
    'é': 'ünï "q" \\ \n\t\b\f\r \u0001 \u001f \u007f \u2028',
    n: [100663296, 0.5, -1, 1e21],
    s: '\uD800',
  };
  assert.equal(
    V.canonicalJSON(value),
    '{"a":{"B":true,"a":false,"\uD83D\uDE00":2,"\uFF61":1},' +
      '"b":[3,{"a":null,"z":1},"x"],' +
      '"n":[100663296,0.5,-1,1e+21],' +
      '"s":"\\ud800",' +
      '"é":"ünï \\"q\\" \\\\ \\n\\t\\b\\f\\r \\u0001 \\u001f \u007f \u2028"}'
  );
});

test('associated data binds everything but the wrapped key and ciphertext', () => {
  const doc = plain(lockQuick());
  const aad = Buffer.from(V.buildAADV2(doc)).toString('utf8');
  const expected =
    `{"content":{"algorithm":"XChaCha20-Poly1305","nonce":"${doc.content.nonce}"},` +
    `"created_at":"${doc.created_at}",` +
    `"kdf":{"algorithm":"argon2id","memlimit":8388608,"opslimit":1,"salt":"${doc.kdf.salt}"},` +
    `"mode":"self","schema":"KAP-DORN-VX-VAULT-V2","version":"0.28.1",` +
    `"wrap":{"algorithm":"XChaCha20-Poly1305","nonce":"${doc.wrap.nonce}"}}`;
  assert.equal(aad, expected);
  const v1 = plain(V.encryptVaultV1({ plaintext: 'm', password: 'p', mode: 'share', opslimit: 1, memlimit: 8 * MIB }));
  assert.equal(
    Buffer.from(V.buildAADV1(v1)).toString('utf8'),
    `{"aead":{"algorithm":"XChaCha20-Poly1305","nonce":"${v1.aead.nonce}"},` +
      `"created_at":"${v1.created_at}",` +
      `"kdf":{"algorithm":"argon2id","memlimit":8388608,"opslimit":1,"salt":"${v1.kdf.salt}"},` +
      `"mode":"share","schema":"KAP-DORN-VX-VAULT-V1","version":"0.28.1"}`
  );
});

test('the envelope ID is the SHA-256 of the canonical document, in any form read back', () => {
  const doc = lockQuick();
  const id = V.computeEnvelopeId(doc);
  // An array replacer writes keys in the array's order: here, sorted.
  const canonical = JSON.stringify(plain(doc), Object.keys(plain(doc)).concat(
    'algorithm', 'opslimit', 'memlimit', 'salt', 'nonce', 'wrapped_key', 'ciphertext').sort());
  assert.equal(id, crypto.createHash('sha256').update(canonical, 'utf8').digest('hex'));
  assert.match(id, /^[0-9a-f]{64}$/);
  const sheet = V.buildRecoverySheet(doc, V.printedVaultName(new Date()), id);
  for (const text of [V.vaultFileText(doc), V.vaultArmor(doc), sheet, '\n  ' + V.vaultArmor(doc) + '  \n']) {
    assert.equal(V.computeEnvelopeId(V.parseVaultInput(text)), id);
  }
});

test('the text armor is one line: prefix and base64url of the canonical JSON', () => {
  const doc = lockQuick();
  const armor = V.vaultArmor(doc);
  assert.ok(armor.startsWith('KAP-VAULT-V2.'));
  assert.ok(!/[\s=]/.test(armor));
  assert.equal(Buffer.from(armor.slice(13), 'base64url').toString('utf8'), V.canonicalJSON(doc));
  const v1 = V.encryptVaultV1({ plaintext: 'm', password: 'p', mode: 'self', opslimit: 1, memlimit: 8 * MIB });
  assert.ok(V.vaultArmor(v1).startsWith('KAP-VAULT-V1.'));
  assert.equal(V.decryptVault({ vault: V.parseVaultInput(V.vaultArmor(v1)), password: 'p' }), 'm');
  // The prefix only picks the decoding; the schema picks the form.
  const crossed = 'KAP-VAULT-V1.' + armor.slice(13);
  assert.equal(V.decryptVault({ vault: V.parseVaultInput(crossed), password: 'correct horse battery staple' }), 'hello vault');
});

test('reading the Open box: sheet markers, armor, raw JSON and their failures', () => {
  const doc = plain(lockQuick());
  const json = JSON.stringify(doc);
  const begin = '----- BEGIN KAP-DORN-VX VAULT -----';
  const end = '----- END KAP-DORN-VX VAULT -----';
  assert.deepEqual(plain(V.parseVaultInput(`notes\n${begin}\n${json}\n${end}\ntrailer`)), doc);
  // An end marker before the begin marker is no sheet; the text falls through.
  assert.equal(errorOf(() => V.parseVaultInput(`${end}\n${json}\n${begin}`)),
    'Could not parse vault. Drop the .vault.json file or the recovery sheet .txt file.');
  assert.deepEqual(plain(V.parseVaultInput(`${json}`)), doc);
  const cases = [
    ['', 'Paste a vault first'],
    [' \n\t ', 'Paste a vault first'],
    [`${begin}\n{"schema": \n${end}`, 'Recovery sheet found but the embedded vault JSON is malformed'],
    ['KAP-VAULT-V2.***', 'Vault text format is invalid'],
    ['KAP-VAULT-V1.a', 'Vault text format is invalid'],
    ['not a vault', 'Could not parse vault. Drop the .vault.json file or the recovery sheet .txt file.'],
  ];
  for (const [text, message] of cases) assert.equal(errorOf(() => V.parseVaultInput(text)), message, text);
  // Armor whose bytes are not UTF-8 or not JSON fails with the environment's own text.
  for (const bytes of [Buffer.from([0xff, 0xfe]), Buffer.from('{oops')]) {
    const message = errorOf(() => V.parseVaultInput('KAP-VAULT-V2.' + bytes.toString('base64url')));
    assert.ok(message && message.length > 0);
    assert.notEqual(message, 'Vault text format is invalid');
  }
  // The value comes back unchecked: opening decides.
  assert.equal(V.parseVaultInput('42'), 42);
});

test('file names and the name printed on the sheet', () => {
  const when = new Date(Date.UTC(2026, 3, 12, 10, 30, 0, 123));
  assert.equal(V.vaultFileName(when), 'vault-2026-04-12_10-30-00-123.vault.json');
  assert.equal(V.recoveryFileName(when), 'vault-recovery-2026-04-12_10-30-00-123.txt');
  assert.equal(V.printedVaultName(when), 'vault-2026-04-12.vault.json');
});

function sheetLines(doc, name = 'vault-2026-04-12.vault.json', id = 'ab'.repeat(32)) {
  const sheet = V.buildRecoverySheet(doc, name, id);
  assert.ok(sheet.endsWith('\n'));
  return sheet.slice(0, -1).split('\n');
}

test('the recovery sheet of a V2 vault, line by line', () => {
  const doc = plain(lockQuick({ mode: 'share' }));
  const lines = sheetLines(doc);
  const double = '='.repeat(54);
  const single = '-'.repeat(54);
  assert.deepEqual(lines.slice(0, 35), [
    double, 'KAP-DORN-VX VAULT  RECOVERY SHEET', double, '',
    'Locked at: ' + doc.created_at, 'Made on:   relay.talmo-vault.test/chat', '',
    single, 'TO OPEN THIS LATER, YOU NEED TWO THINGS:', single, '',
    '  1. THE LOCKED BOX FILE', '     File name:  vault-2026-04-12.vault.json',
    '     Save this file. Email it to yourself. Put it on a USB drive.',
    '     The file is in your downloads folder.', '',
    '  2. YOUR SECRET PHRASE', '     This is the phrase you typed.',
    '     We do not know it. We do not store it.',
    '     If you forget it, the box CANNOT be opened. There is no recovery.', '',
    single, 'EVERYTHING BELOW IS ALREADY INSIDE THE BOX.', 'You do NOT need to save it separately.',
    'It is here only for your records.', single, '',
    '  Box name (envelope ID):', '      ' + 'ab'.repeat(32), '',
    '  Box style:         KAP-DORN-VX-VAULT-V2', '  Made by version:   0.28.1',
    '  Mode:              share with someone', '', '  Lock recipe:',
  ]);
  assert.deepEqual(lines.slice(35, 56), [
    '      Wrap (vault key): XChaCha20-Poly1305 (24-byte nonce, 16-byte tag)',
    '      Content:          XChaCha20-Poly1305 (24-byte nonce, 16-byte tag)',
    '      Phrase mix:    argon2id (work units 1, memory 8 MiB)', '',
    '  Your scramble code (salt, base64url):', '      ' + doc.kdf.salt, '',
    '  Wrap nonce (base64url):', '      ' + doc.wrap.nonce, '',
    '  Wrapped vault key (base64url):', '      ' + doc.wrap.wrapped_key, '',
    '  Content nonce (base64url):', '      ' + doc.content.nonce, '',
    '  Encrypted message (ciphertext, base64url):', '      ' + doc.content.ciphertext, '',
    single, 'HOW TO OPEN THIS BOX AGAIN:',
  ]);
  const json = JSON.stringify(doc, null, 2).split('\n');
  assert.deepEqual(lines.slice(56), [
    single, '',
    '  1. Go to:    https://relay.talmo-vault.test/chat',
    '  2. Drop EITHER the .vault.json file OR this recovery sheet onto',
    '     the page. (This sheet contains the full box at the bottom.)',
    '  3. Type your secret phrase.', '  4. Click "Open it!"', '',
    single, 'THE LOCKED BOX (machine-readable copy)', single, '',
    'If you lost the .vault.json file, you can paste this entire recovery',
    'sheet into the Open box on the page. The page will find the box',
    'content between the markers below automatically.', '',
    '----- BEGIN KAP-DORN-VX VAULT -----', ...json, '----- END KAP-DORN-VX VAULT -----', '',
    single, 'HOW TO VERIFY THIS PAGE IS HONEST:', single, '',
    '  1. Go to:    https://relay.talmo-vault.test/verify',
    '  2. Compare the SHA-256 of /chat/chat.js and /chat/sodium.js',
    '     against the signed integrity record.',
    '  3. If they match, the JavaScript is the published, signed version.', '',
    double,
  ]);
  assert.ok(sheetLines(plain(lockQuick({ mode: 'self' }))).includes('  Mode:              just for yourself'));
});

test('the sheet slices long values at 64 characters and rounds the memory', () => {
  const doc = plain(lockQuick());
  doc.content.ciphertext = 'A'.repeat(100);
  doc.kdf.memlimit = Math.round(8.6 * MIB);
  const lines = sheetLines(doc);
  const at = lines.indexOf('  Encrypted message (ciphertext, base64url):');
  assert.deepEqual(lines.slice(at + 1, at + 3), ['      ' + 'A'.repeat(64), '      ' + 'A'.repeat(36)]);
  assert.equal(lines[at + 3], '');
  assert.ok(lines.includes('      Phrase mix:    argon2id (work units 1, memory 9 MiB)'));
  const key = lines.indexOf('  Wrapped vault key (base64url):');
  assert.equal(lines[key + 1].length, 6 + 64);
  assert.equal(lines[key + 2], '');
});

test('the recovery sheet of a V1 vault', () => {
  const v1 = plain(V.encryptVaultV1({ plaintext: 'x'.repeat(60), password: 'p', mode: 'self', opslimit: 1, memlimit: 8 * MIB }));
  const lines = sheetLines(v1);
  const at = lines.indexOf('  Lock recipe:');
  assert.deepEqual(lines.slice(at + 1, at + 14), [
    '      Encryption:    XChaCha20-Poly1305 (24-byte nonce, 16-byte tag)',
    '      Phrase mix:    argon2id (work units 1, memory 8 MiB)', '',
    '  Your scramble code (salt, base64url):', '      ' + v1.kdf.salt, '',
    '  Your secret number (nonce, base64url):', '      ' + v1.aead.nonce, '',
    '  Encrypted message (ciphertext, base64url):',
    '      ' + v1.aead.ciphertext.slice(0, 64), '      ' + v1.aead.ciphertext.slice(64), '',
  ]);
  assert.equal(V.decryptVault({ vault: V.parseVaultInput(lines.join('\n')), password: 'p' }), 'x'.repeat(60));
});

test('copying without a clipboard function is refused with its message', async () => {
  await assert.rejects(V.copyVaultText(lockQuick()), { message: 'Clipboard API not available' });
});

test('the vault scripts never build markup from text', () => {
  const fs = require('node:fs');
  const path = require('node:path');
  for (const name of ['chat.js', 'chat-ui.js']) {
    const source = fs.readFileSync(path.join(__dirname, '..', '..', 'ui', name), 'utf8');
    for (const sink of ['innerHTML', 'outerHTML', 'insertAdjacentHTML', 'document.write', 'eval(', 'new Function']) {
      assert.ok(!source.includes(sink), `${name} uses ${sink}`);
    }
  }
});
