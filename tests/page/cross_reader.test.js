'use strict';
// The page and an independent reader on PyNaCl open each other's V2 vaults
// and agree on envelope IDs and chat keys.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { loadPage } = require('./harness');

const PYTHON = process.env.UVO_SYSTEM_PYTHON || '/usr/bin/python3';
const READER = path.join(__dirname, 'cross_reader.py');
const MIB = 1024 * 1024;
const MESSAGE = 'Grüße — 🔐 "quoted" \\ back\nslash\ttab </pre><script>x</script> \u2028 end';
let V, C, dir;

function reader(args, input) {
  return JSON.parse(execFileSync(PYTHON, [READER, ...args], { encoding: 'utf8', input, timeout: 120000 }));
}

test.before(async () => {
  const ctx = await loadPage();
  V = ctx.uvoVault;
  C = ctx.uvoChatEnvelope;
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'uvo-cross-'));
});
test.after(() => fs.rmSync(dir, { recursive: true, force: true }));

test('the outside reader opens vaults that the page locked', () => {
  const presets = [['quick', 'self'], ['strong', 'share']];
  for (const [key, mode] of presets) {
    const preset = V.LOCK_PRESETS[key];
    const phrase = 'able-acid-acre-add-07 ü';
    const doc = V.encryptVault({ plaintext: MESSAGE, password: phrase, mode, opslimit: preset.opslimit, memlimit: preset.memlimit });
    const file = path.join(dir, `${key}.vault.json`);
    fs.writeFileSync(file, V.vaultFileText(doc));
    const got = reader(['open', file, phrase]);
    assert.equal(got.message, MESSAGE, key);
    assert.equal(got.envelope_id, V.computeEnvelopeId(doc), key);
  }
});

test('the page opens a vault written outside it', () => {
  const file = path.join(dir, 'outside.vault.json');
  const phrase = 'outside phrase, typed';
  const written = reader(['lock', file, 'share', '2', String(16 * MIB)], JSON.stringify({ message: MESSAGE, phrase }));
  const text = fs.readFileSync(file, 'utf8');
  const doc = V.parseVaultInput(text);
  assert.equal(V.decryptVault({ vault: doc, password: phrase }), MESSAGE);
  assert.equal(V.computeEnvelopeId(doc), written.envelope_id);
  assert.equal(V.computeEnvelopeId(V.parseVaultInput(V.vaultArmor(doc))), written.envelope_id);
  assert.equal(
    (() => { try { V.decryptVault({ vault: doc, password: phrase + ' ' }); } catch (e) { return e.message; } })(),
    'Could not decrypt: wrong phrase or tampered vault');
});

test('the outside reader derives the same chat key and opens a portable envelope', () => {
  const ids = ['F0'.repeat(32), '1e'.repeat(32)];
  const portable = C.portableChatEnvelope(C.encryptMessage(MESSAGE, C.deriveKey('our phrase', ...ids)), ...ids);
  assert.equal(reader(['chat-open', 'our phrase'], portable).message, MESSAGE);
});
