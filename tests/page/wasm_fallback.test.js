'use strict';
// The page refuses to become ready when libsodium could not start its
// WebAssembly and fell back to its pure-JavaScript build.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { loadPage } = require('./harness');

test('without WebAssembly the badge shows the failure and both forms stay disabled', () => {
  const out = execFileSync(process.execPath, [path.join(__dirname, 'wasm_fallback_probe.js')], {
    encoding: 'utf8',
    timeout: 120000,
  });
  assert.deepEqual(JSON.parse(out), {
    hasPwhash: true, // the library did come up, on its fallback
    onWasm: false,
    badge: 'Crypto module init error: WebAssembly is unavailable (JavaScript fallback refused)',
    badgeClass: 'app-load-badge err',
    lockDisabled: true,
    openDisabled: true,
    phraseAfterGenerate: '',
    openWired: false,
  });
});

test('with WebAssembly the same check passes', async () => {
  const ctx = await loadPage();
  assert.equal(ctx.uvoVault.runsOnWebAssembly(), true);
});
