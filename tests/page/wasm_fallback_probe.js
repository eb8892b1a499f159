'use strict';
// Starts the page with WebAssembly compilation refused and prints what the
// panels show, as JSON. Runs in a process of its own: the library's abort
// rethrows the compile error as an unhandled rejection after switching to
// its fallback (in a browser, only a console message).
const { loadPage } = require('./harness');
const { FakeDocument } = require('./fake_dom');

process.on('unhandledRejection', (err) => {
  if (!/Aborted\(CompileError/.test(String(err))) throw err;
});

(async () => {
  const doc = new FakeDocument();
  const ctx = await loadPage({ document: doc, blockWasm: true });
  const hasPwhash = typeof ctx.sodium.crypto_pwhash === 'function';
  const onWasm = ctx.uvoVault.runsOnWebAssembly();
  await doc.contentLoaded();
  doc.$('vault-pw-generate').click();
  process.stdout.write(JSON.stringify({
    hasPwhash,
    onWasm,
    badge: doc.$('vault-load-status').textContent,
    badgeClass: doc.$('vault-load-status').className,
    lockDisabled: doc.$('vault-encrypt-submit').disabled,
    openDisabled: doc.$('vault-decrypt-submit').disabled,
    phraseAfterGenerate: doc.$('vault-encrypt-password').value,
    openWired: Boolean(doc.$('vault-decrypt-form').listeners.submit),
  }));
})();
