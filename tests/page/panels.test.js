'use strict';
// The Lock and Open panels on the stand-in document built from ui/index.html:
// start-up, the strength gate, locking, the result buttons, opening and its
// fast path.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('./harness');
const { FakeDocument } = require('./fake_dom');

const HOSTILE = 'hi <img src=x onerror="window.__pwned=1"> </pre><script>window.__pwned=2</script> & bye';

function until(check, what, ms = 20000) {
  const start = Date.now();
  return new Promise((resolve, reject) => {
    const tick = () => {
      if (check()) resolve();
      else if (Date.now() - start > ms) reject(new Error('timed out waiting for ' + what));
      else setTimeout(tick, 5);
    };
    tick();
  });
}

async function startedPage(globals = {}) {
  const doc = new FakeDocument();
  const blobs = [];
  const copied = [];
  const clipboard = { writeText: (text) => (copied.push(text), Promise.resolve()) };
  const url = {
    createObjectURL: (blob) => (blobs.push(blob), 'blob:uvo/' + blobs.length),
    revokeObjectURL: () => {},
  };
  const ctx = await loadPage({ document: doc, globals: { navigator: { clipboard }, URL: url, ...globals } });
  await doc.contentLoaded();
  return { doc, ctx, $: (id) => doc.$(id), blobs, copied, clipboard };
}

// The "Show" toggle of a phrase field.
function revealToggle(page, fieldId) {
  return page.doc.querySelector(`[data-vault-reveal-target="${fieldId}"]`);
}

function submit(page, formId) {
  return page.$(formId).dispatch('submit');
}

test('start-up: Ready, Open enabled, Lock gated by the empty phrase', async () => {
  const page = await startedPage();
  const badge = page.$('vault-load-status');
  assert.equal(badge.textContent, 'Ready');
  assert.equal(badge.className, 'app-load-badge ready');
  assert.equal(page.$('vault-decrypt-submit').disabled, false);
  assert.equal(page.$('vault-encrypt-submit').disabled, true);
  assert.equal(page.$('vault-encrypt-submit').title, 'Phrase is too weak. Use 4+ random words or the generator button.');
  assert.equal(page.doc.querySelector('.vault-pw-strength-label').textContent, '(empty)');
  assert.equal(page.$('vault-pw-hint').textContent, '');
  assert.equal(Buffer.from(page.$('vault-knob-salt-value').textContent, 'base64url').length, 16);
  assert.equal(Buffer.from(page.$('vault-knob-nonce-value').textContent, 'base64url').length, 24);
  assert.ok(page.$('vault-mode-self').classList.contains('vault-mode-active'));
  assert.ok(page.$('vault-lock-preset-strong').classList.contains('vault-preset-active'));
});

test('mode, presets, reveal toggle, generator and the strength gate', async () => {
  const page = await startedPage();
  page.$('vault-mode-share').click();
  assert.ok(page.$('vault-mode-share').classList.contains('vault-mode-active'));
  assert.ok(!page.$('vault-mode-self').classList.contains('vault-mode-active'));
  assert.notEqual(page.$('vault-mode-headline').textContent, '');
  page.$('vault-lock-preset-vault').click();
  assert.deepEqual(['quick', 'strong', 'vault'].map((k) =>
    page.$('vault-lock-preset-' + k).classList.contains('vault-preset-active')), [false, false, true]);

  const toggle = revealToggle(page, 'vault-encrypt-password');
  const field = page.$('vault-encrypt-password');
  toggle.click();
  assert.equal(field.type, 'text');
  assert.equal(toggle.textContent, 'Hide');
  toggle.click();
  assert.equal(field.type, 'password');
  assert.equal(toggle.textContent, 'Show');

  page.$('vault-pw-generate').click();
  assert.equal(field.type, 'text');
  assert.equal(toggle.textContent, 'Show');
  assert.match(field.value, /^[a-z]{3,5}(-[a-z]{3,5}){3}-\d\d$/);
  const fill = page.doc.querySelector('.vault-pw-strength-fill');
  assert.equal(page.doc.querySelector('.vault-pw-strength-label').textContent, 'very strong');
  assert.equal(fill.style.width, '100%');
  assert.equal(fill.style.background, '#0d7a4f');
  assert.equal(page.$('vault-encrypt-submit').disabled, false);
  assert.equal(page.$('vault-encrypt-submit').title, '');
  assert.equal(page.$('vault-pw-hint').className, 'app-pw-hint vault-pw-hint-ok');

  const typed = [
    ['abcdefghijk', 'weak', '29%', '#dc2626', true, 'vault-pw-hint-weak'],
    ['abcdefghijkl', 'okay', '43%', '#d97706', false, 'vault-pw-hint-ok'],
    ['Abcdefghijklmnop-9', 'strong', '71%', '#0d7a4f', false, 'vault-pw-hint-ok'],
    ['', '(empty)', '0%', '#dc2626', true, 'vault-pw-hint-weak'],
  ];
  for (const [phrase, label, width, colour, disabled, hintClass] of typed) {
    field.value = phrase;
    field.dispatch('input');
    assert.equal(page.doc.querySelector('.vault-pw-strength-label').textContent, label, phrase);
    assert.equal(fill.style.width, width, phrase);
    assert.equal(fill.style.background, colour, phrase);
    assert.equal(page.$('vault-encrypt-submit').disabled, disabled, phrase);
    assert.ok(page.$('vault-pw-hint').classList.contains(hintClass), phrase);
    assert.equal(page.$('vault-pw-hint').textContent === '', phrase === '', phrase);
  }
});

async function lock(page, message, preset = 'quick') {
  page.$('vault-lock-preset-' + preset).click();
  page.$('vault-encrypt-message').value = message;
  page.$('vault-pw-generate').click();
  const phrase = page.$('vault-encrypt-password').value;
  submit(page, 'vault-encrypt-form');
  assert.equal(page.$('vault-encrypt-status').textContent, 'Encrypting...');
  assert.equal(page.$('vault-encrypt-status').className, 'app-status app-status-info');
  assert.equal(page.$('vault-encrypt-submit').disabled, true);
  await until(() => page.$('vault-encrypt-status').textContent !== 'Encrypting...', 'the lock');
  return phrase;
}

async function open(page, box, phrase) {
  page.$('vault-decrypt-input').value = box;
  page.$('vault-decrypt-password').value = phrase;
  submit(page, 'vault-decrypt-form');
  assert.equal(page.$('vault-decrypt-status').textContent, 'Decrypting...');
  assert.equal(page.$('vault-decrypt-submit').disabled, true);
  await until(() => page.$('vault-decrypt-status').textContent !== 'Decrypting...', 'the open');
  assert.equal(page.$('vault-decrypt-submit').disabled, false);
}

test('lock, the result card and its buttons, then open it again', async () => {
  const page = await startedPage();
  const saltBefore = page.$('vault-knob-salt-value').textContent;
  const phrase = await lock(page, HOSTILE);
  assert.equal(page.$('vault-encrypt-status').textContent, 'Locked! Save the box file and remember your secret phrase.');
  assert.equal(page.$('vault-encrypt-status').className, 'app-status app-status-ok');
  assert.ok(!page.$('vault-encrypt-result').classList.contains('vault-hidden'));
  const doc = JSON.parse(page.$('vault-encrypt-result-json').textContent);
  assert.equal(page.$('vault-encrypt-result-json').textContent, JSON.stringify(doc, null, 2));
  assert.equal(doc.kdf.opslimit, 1);
  assert.equal(doc.kdf.memlimit, 32 * 1024 * 1024);
  assert.equal(doc.kdf.salt, saltBefore);
  assert.notEqual(page.$('vault-knob-salt-value').textContent, saltBefore);
  assert.equal(page.$('vault-encrypt-result-envelope-id').textContent, page.ctx.uvoVault.computeEnvelopeId(doc));
  assert.equal(page.$('vault-encrypt-message').value, '');
  assert.equal(page.$('vault-encrypt-password').value, '');
  assert.equal(page.doc.querySelector('.vault-pw-strength-label').textContent, '(empty)');
  assert.equal(page.$('vault-encrypt-submit').disabled, false);

  page.$('vault-copy-btn').click();
  await until(() => page.copied.length === 1, 'the copy');
  assert.equal(page.copied[0], page.ctx.uvoVault.vaultArmor(doc));
  await until(() => page.$('vault-encrypt-status').textContent === 'Copied vault text to clipboard', 'copy status');

  page.$('vault-download-btn').click();
  page.$('vault-recovery-btn').click();
  const links = page.doc.clicked.filter((el) => el.tagName === 'A');
  assert.match(links[0].download, /^vault-\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d-\d{3}\.vault\.json$/);
  assert.match(links[1].download, /^vault-recovery-\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d-\d{3}\.txt$/);
  assert.equal(links[0].href, 'blob:uvo/1');
  assert.equal(page.blobs[0].type, 'application/json');
  assert.equal(page.blobs[1].type, 'text/plain;charset=utf-8');
  assert.equal(await page.blobs[0].text(), JSON.stringify(doc, null, 2));
  const sheet = await page.blobs[1].text();
  assert.ok(sheet.includes('     File name:  vault-' + new Date().toISOString().slice(0, 10) + '.vault.json\n'));
  assert.ok(sheet.includes('      ' + page.ctx.uvoVault.computeEnvelopeId(doc) + '\n'));
  assert.ok(links.every((a) => a.parentNode === null), 'anchors removed after the click');

  await open(page, sheet, phrase);
  assert.equal(page.$('vault-decrypt-status').textContent, 'Decrypted successfully');
  assert.equal(page.$('vault-decrypt-result-text').textContent, HOSTILE);
  assert.ok(!page.$('vault-decrypt-result').classList.contains('vault-hidden'));
  assert.equal(page.$('vault-decrypt-result-meta').textContent,
    `Mode: your own note  |  Created: ${doc.created_at}  |  Schema: KAP-DORN-VX-VAULT-V2 v0.28.1`);
  assert.equal(page.$('vault-decrypt-password').value, '');
  assert.equal(page.$('vault-decrypt-input').value, sheet);
  assert.equal(page.ctx.__pwned, undefined);

  await open(page, JSON.stringify(doc), phrase + 'x');
  assert.equal(page.$('vault-decrypt-status').textContent, 'Could not decrypt: wrong phrase or tampered vault');
  assert.equal(page.$('vault-decrypt-status').className, 'app-status app-status-err');
  assert.equal(page.$('vault-decrypt-password').value, phrase + 'x');
  assert.equal(page.$('vault-decrypt-result-text').textContent, HOSTILE);

  await open(page, '   ', phrase);
  assert.equal(page.$('vault-decrypt-status').textContent, 'Paste a vault first');
});

test('an action that starts or fails hides the result of the one before', async () => {
  const page = await startedPage();
  const phrase = await lock(page, 'first');
  const box = page.$('vault-encrypt-result-json').textContent;
  const lockCard = page.$('vault-encrypt-result');
  assert.ok(!lockCard.classList.contains('vault-hidden'));

  const tooLarge = 'x'.repeat(256 * 1024 + 1);
  page.$('vault-encrypt-message').value = tooLarge;
  page.$('vault-pw-generate').click();
  submit(page, 'vault-encrypt-form');
  assert.ok(lockCard.classList.contains('vault-hidden'), 'gone as soon as the lock starts');
  await until(() => page.$('vault-encrypt-status').textContent !== 'Encrypting...', 'the failed lock');
  assert.equal(page.$('vault-encrypt-status').textContent, 'Message too large (max 256 KiB)');
  assert.equal(page.$('vault-encrypt-status').className, 'app-status app-status-err');
  assert.ok(lockCard.classList.contains('vault-hidden'));
  assert.equal(page.$('vault-encrypt-message').value, tooLarge);

  const openCard = page.$('vault-decrypt-result');
  await open(page, box, phrase);
  assert.ok(!openCard.classList.contains('vault-hidden'));
  await open(page, box, phrase + 'x');
  assert.equal(page.$('vault-decrypt-status').textContent, 'Could not decrypt: wrong phrase or tampered vault');
  assert.ok(openCard.classList.contains('vault-hidden'));

  await lock(page, 'second');
  assert.ok(!lockCard.classList.contains('vault-hidden'));
  assert.notEqual(page.$('vault-encrypt-result-json').textContent, box);
});

test('a save of the vault file or the recovery sheet says how it went', async () => {
  const page = await startedPage();
  await lock(page, 'm');
  const outcomes = [
    [{ saved: true, path: '/home/zoë/vault.vault.json' }, (what) => what + ' saved to /home/zoë/vault.vault.json.', 'ok'],
    [{ saved: true, path: null }, (what, file) => what + ' saved to ' + file + '.', 'ok'],
    [{ saved: false, path: null }, () => 'Save cancelled.', ''],
    [{ error: 'write failed: Permission denied' }, () => 'Could not save: write failed: Permission denied', 'err'],
  ];
  const event = page.ctx.uvoPage.SAVE_OUTCOME_EVENT;
  for (const [button, what] of [['vault-download-btn', 'Vault file'], ['vault-recovery-btn', 'Recovery sheet']]) {
    for (const [detail, text, kind] of outcomes) {
      page.$('vault-encrypt-status').textContent = '';
      page.$(button).click();
      const link = page.doc.clicked.filter((el) => el.tagName === 'A').pop();
      link.dispatchEvent({ type: event, detail });
      assert.equal(page.$('vault-encrypt-status').textContent, text(what, link.download), JSON.stringify(detail));
      assert.equal(page.$('vault-encrypt-status').className, kind ? 'app-status app-status-' + kind : 'app-status');
    }
  }
});

test('a shared vault reads as shared, and two locks never repeat', async () => {
  const page = await startedPage();
  page.$('vault-mode-share').click();
  const p1 = await lock(page, 'same');
  const d1 = JSON.parse(page.$('vault-encrypt-result-json').textContent);
  await lock(page, 'same');
  const d2 = JSON.parse(page.$('vault-encrypt-result-json').textContent);
  for (const pick of [(d) => d.kdf.salt, (d) => d.wrap.nonce, (d) => d.content.nonce, (d) => d.content.ciphertext]) {
    assert.notEqual(pick(d1), pick(d2));
  }
  await open(page, page.ctx.uvoVault.vaultArmor(d1), p1);
  assert.ok(page.$('vault-decrypt-result-meta').textContent.startsWith('Mode: shared with you  |  '));
});

test('a weak phrase is refused at submit, and nothing changes', async () => {
  const page = await startedPage();
  await lock(page, 'first');
  const shown = page.$('vault-encrypt-result-json').textContent;
  const salt = page.$('vault-knob-salt-value').textContent;
  page.$('vault-encrypt-message').value = 'second';
  page.$('vault-encrypt-password').value = 'abc';
  submit(page, 'vault-encrypt-form');
  await until(() => page.$('vault-encrypt-status').textContent !== 'Encrypting...', 'the refusal');
  assert.equal(page.$('vault-encrypt-status').textContent,
    'Phrase is too weak to lock. Use 4+ random words or click the generator button.');
  assert.equal(page.$('vault-encrypt-status').className, 'app-status app-status-err');
  assert.equal(page.$('vault-encrypt-message').value, 'second');
  assert.equal(page.$('vault-encrypt-password').value, 'abc');
  assert.equal(page.$('vault-encrypt-result-json').textContent, shown);
  assert.equal(page.$('vault-knob-salt-value').textContent, salt);
  assert.equal(page.$('vault-encrypt-submit').disabled, false);
});

test('a copy failure shows the refusal text', async () => {
  const page = await startedPage();
  await lock(page, 'm');
  page.clipboard.writeText = () => Promise.reject('Command copy_to_clipboard failed: no display');
  page.$('vault-copy-btn').click();
  await until(() => page.$('vault-encrypt-status').textContent.startsWith('Could not copy'), 'copy failure');
  assert.equal(page.$('vault-encrypt-status').textContent, 'Could not copy: Command copy_to_clipboard failed: no display');
});

test('a chat envelope opens on the fast path without any Argon2id', async () => {
  const page = await startedPage();
  const C = page.ctx.uvoChatEnvelope;
  const ids = ['ab'.repeat(32), 'cd'.repeat(32)];
  const portable = C.portableChatEnvelope(C.encryptMessage(HOSTILE, C.deriveKey('our phrase', ...ids)), ...ids);
  let derivations = 0;
  const real = page.ctx.sodium.crypto_pwhash;
  page.ctx.sodium.crypto_pwhash = (...a) => (derivations++, real(...a));
  await open(page, portable, 'our phrase');
  assert.equal(page.$('vault-decrypt-status').textContent, 'Chat message decrypted');
  assert.equal(page.$('vault-decrypt-result-text').textContent, HOSTILE);
  assert.equal(page.$('vault-decrypt-result-meta').textContent,
    'Schema: UVO-CHAT-ENVELOPE-V1  |  Participants: abababab… ↔ cdcdcdcd…');
  assert.equal(page.$('vault-decrypt-password').value, '');
  assert.equal(derivations, 0);
  await open(page, portable, 'our phrase ');
  assert.equal(page.$('vault-decrypt-status').textContent, 'Wrong phrase (AEAD auth tag mismatch)');
});

test('a value from the box is quoted whole up to 256 characters, else cut with an ellipsis', async () => {
  const page = await startedPage();
  const V = page.ctx.uvoVault;
  const lock = { plaintext: 'm', password: 'p', mode: 'self', opslimit: 1, memlimit: 8 * 1024 * 1024 };
  const bases = { v2: JSON.stringify(V.encryptVaultV2(lock)), v1: JSON.stringify(V.encryptVaultV1(lock)) };
  const hint = ' (expected KAP-DORN-VX-VAULT-V2 or KAP-DORN-VX-VAULT-V1)';
  // [where the value goes, its document, putting it there, the status for the value as quoted]
  const places = [
    ['schema', 'v2', (d, v) => { d.schema = v; }, (q) => 'Unsupported vault schema: "' + q + '"' + hint],
    ['kdf', 'v2', (d, v) => { d.kdf.algorithm = v; }, (q) => 'Unsupported KDF algorithm: ' + q],
    ['wrap', 'v2', (d, v) => { d.wrap.algorithm = v; }, (q) => 'Unsupported wrap algorithm: ' + q],
    ['content', 'v2', (d, v) => { d.content.algorithm = v; }, (q) => 'Unsupported content algorithm: ' + q],
    ['aead', 'v1', (d, v) => { d.aead.algorithm = v; }, (q) => 'Unsupported AEAD algorithm: ' + q],
  ];
  // [value, as quoted]: whole at 256 characters (astral ones count once),
  // cut after 256 and never inside a surrogate pair.
  const values = [
    ['x'.repeat(256), 'x'.repeat(256)],
    ['\u{1F510}'.repeat(256), '\u{1F510}'.repeat(256)],
    ['x'.repeat(257), 'x'.repeat(256) + '\u2026'],
    ['x'.repeat(255) + '\u{1F510}\u{1F510}', 'x'.repeat(255) + '\u{1F510}\u2026'],
    ['y'.repeat(1 << 20), 'y'.repeat(256) + '\u2026'],
  ];
  const rows = [];
  for (const [place, base, put, status] of places) {
    for (const [value, quoted] of values) {
      const doc = JSON.parse(bases[base]);
      put(doc, value);
      rows.push([place, JSON.stringify(doc), status(quoted)]);
    }
  }
  for (const [place, box, status] of rows) {
    await open(page, box, 'p');
    assert.equal(page.$('vault-decrypt-status').textContent, status, `${place}, ${box.length} characters`);
    assert.equal(page.$('vault-decrypt-status').className, 'app-status app-status-err');
  }
});

test('a dropped or chosen file fills the Open box', async () => {
  class FakeFileReader {
    readAsText(file) {
      setTimeout(() => {
        if (file.fail) return this.onerror();
        this.result = file.content;
        this.onload();
      }, 0);
    }
  }
  const page = await startedPage({ FileReader: FakeFileReader });
  const zone = page.$('vault-decrypt-dropzone');
  assert.ok(zone.dispatch('dragenter').defaultPrevented);
  assert.ok(zone.classList.contains('vault-dropzone-hover'));
  zone.dispatch('dragleave');
  assert.ok(!zone.classList.contains('vault-dropzone-hover'));
  zone.dispatch('dragover');
  const ev = zone.dispatch('drop', { dataTransfer: { files: [{ name: '<b>x</b>.vault.json', content: '{"a":1}' }] } });
  assert.ok(ev.defaultPrevented);
  assert.ok(!zone.classList.contains('vault-dropzone-hover'));
  await until(() => page.$('vault-decrypt-input').value === '{"a":1}', 'the dropped file');
  assert.equal(page.$('vault-decrypt-status').textContent, 'Loaded <b>x</b>.vault.json. Now type the password.');
  assert.equal(page.$('vault-decrypt-status').className, 'app-status app-status-info');
  const input = page.$('vault-decrypt-file');
  input.files = [{ name: 'broken.txt', fail: true }];
  input.dispatch('change');
  await until(() => page.$('vault-decrypt-status').textContent === 'Could not read file', 'the read failure');
  assert.equal(page.$('vault-decrypt-status').className, 'app-status app-status-err');
});

async function failedStart(prepare, options = {}) {
  const doc = new FakeDocument();
  const ctx = await loadPage({ document: doc, ...options });
  if (prepare) prepare(ctx);
  await doc.contentLoaded();
  return { doc, ctx, $: (id) => doc.$(id) };
}

function assertInert(page) {
  assert.equal(page.$('vault-load-status').className, 'app-load-badge err');
  assert.equal(page.$('vault-encrypt-submit').disabled, true);
  assert.equal(page.$('vault-decrypt-submit').disabled, true);
  page.$('vault-pw-generate').click();
  revealToggle(page, 'vault-encrypt-password').click();
  page.$('vault-mode-share').click();
  assert.equal(page.$('vault-encrypt-password').value, '');
  assert.equal(page.$('vault-encrypt-password').type, 'password');
  assert.ok(page.$('vault-mode-self').classList.contains('vault-mode-active'));
  assert.ok(!page.$('vault-mode-share').classList.contains('vault-mode-active'));
  assert.equal(page.$('vault-encrypt-form').listeners.submit, undefined);
  assert.equal(page.$('vault-decrypt-form').listeners.submit, undefined);
}

test('a failing self-test leaves both panels inert', async () => {
  const page = await failedStart((ctx) => {
    ctx.sodium.crypto_pwhash = () => {
      throw new Error('forged failure');
    };
  });
  assert.equal(page.$('vault-load-status').textContent, 'Self-test failed: forged failure. Encryption disabled.');
  assertInert(page);
  // A key derivation that ignores the phrase: a wrong phrase then opens.
  const lenient = await failedStart((ctx) => {
    const real = ctx.sodium.crypto_pwhash;
    ctx.sodium.crypto_pwhash = (length, _phrase, ...rest) => real(length, 'one for all', ...rest);
  });
  assert.match(lenient.$('vault-load-status').textContent, /^Self-test failed: Self-test: V2 .*\. Encryption disabled\.$/);
  assertInert(lenient);
});

test('a missing library or a failed start shows its cause', async () => {
  const missing = await failedStart(null, { scripts: ['chat.js'] });
  assert.equal(missing.$('vault-load-status').textContent, 'Crypto library failed to load. Refresh and try again.');
  assertInert(missing);
  const broken = await failedStart((ctx) => {
    const refused = Promise.reject(new Error('out of memory'));
    refused.catch(() => {});
    ctx.sodium = { ready: refused };
  });
  assert.equal(broken.$('vault-load-status').textContent, 'Crypto module init error: out of memory');
  assertInert(broken);
});
