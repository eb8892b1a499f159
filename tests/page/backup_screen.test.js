'use strict';
// The identity backup screen: the identity-at-risk banner and its session
// key, the status line, the export with its slow-export warning, and the
// import, on the page's own markup.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startScreens, deferred, settle, fakeSessionStorage, statusOf } = require('./screens');

const KEY = 'uvo_identity_risk_banner_dismissed_this_session';
const PROBE = '<img src=x onerror="window.__pwned=1"></code><script>window.__pwned=2</script>';
const NEVER = { has_identity: true, has_never_backed_up: true, last_backup_at: '', peer_count: 3 };
const SAVED_AT = '2024-05-06T07:08:09.123456789Z';
const ENVELOPE = '{\n  "schema": "UVO-IDENTITY-BACKUP-V1"\n}';

async function backupPage({ status = NEVER, storage, handlers = {} } = {}) {
  const world = { status };
  const commandHandlers = {
    pairing_own_public_hex: () => 'aa'.repeat(32),
    pairing_peers_list: () => [],
    chat_fetch_relay_messages: () => 0,
    identity_backup_status: () => world.status,
    ...handlers,
  };
  const page = await startScreens({ handlers: commandHandlers, storage });
  page.world = world;
  page.handlers = commandHandlers;
  page.banner = () => page.$('identity-risk-banner');
  page.statusText = () => page.$('identity-backup-status-text').textContent;
  page.exportStatus = () => statusOf(page.$('backup-export-status'));
  page.importStatus = () => statusOf(page.$('backup-import-status'));
  page.hidden = (id) => page.$(id).classList.contains('app-hidden');
  return page;
}

test('the banner and the status line for each backup status', async () => {
  const { ctx } = await backupPage();
  const { backupStatusView } = ctx.uvoPairingScreen;
  const NEVER_LINE = {
    bold: "You've never backed up your identity.",
    text: "If you lose this computer without a backup, you'll need to re-pair every device.",
  };
  const cases = [
    [NEVER, false, true, NEVER_LINE],
    [NEVER, true, false, NEVER_LINE],
    [{ ...NEVER, peer_count: 0 }, false, false, NEVER_LINE],
    [
      { ...NEVER, has_identity: false, peer_count: 0 }, false, false,
      { bold: '', text: 'No identity yet \u2014 pair a device first, then back up.' },
    ],
    [
      { ...NEVER, has_never_backed_up: false, last_backup_at: SAVED_AT }, false, false,
      { bold: '', text: 'Last backup: 2024-05-06 07:08:09 (UTC). Refresh your backup after major changes.' },
    ],
    [null, false, false, { bold: '', text: 'No identity yet \u2014 pair a device first, then back up.' }],
  ];
  for (const [status, dismissed, banner, line] of cases) {
    const view = backupStatusView(status, dismissed);
    assert.equal(view.showBanner, banner, JSON.stringify([status, dismissed]));
    assert.deepEqual({ ...view.line }, line, JSON.stringify(status));
  }
});

test('export passphrases: at least 12 UTF-16 units, and the confirmation must match', async () => {
  const { ctx } = await backupPage();
  const { exportPassphraseProblem } = ctx.uvoPairingScreen;
  const SHORT = 'Passphrase must be at least 12 characters.';
  const DIFFER = "Passphrases don't match.";
  const cases = [
    ['a'.repeat(11), 'a'.repeat(11), SHORT],
    ['\u00e9'.repeat(11), '\u00e9'.repeat(11), SHORT],
    ['\u{1f512}'.repeat(6), '\u{1f512}'.repeat(6), null],
    ['abcdefghijkl', 'abcdefghijkm', DIFFER],
    ['abcdefghijkl', 'abcdefghijkl', null],
  ];
  for (const [passphrase, confirmation, problem] of cases) {
    assert.equal(exportPassphraseProblem(passphrase, confirmation), problem, passphrase);
  }
});

test('the first status arrives 500 ms after load; the banner shows the peer count until dismissed', async () => {
  const page = await backupPage();
  assert.equal(page.banner().hidden, true);
  assert.equal(page.statusText(), 'Checking backup status\u2026');
  await page.clock.advance(499);
  assert.equal(page.commands.named('identity_backup_status').length, 0);
  await page.clock.advance(1);
  assert.equal(page.banner().hidden, false);
  assert.equal(page.$('identity-risk-peer-count').textContent, '3');
  assert.equal(
    page.statusText(),
    "You've never backed up your identity. If you lose this computer without a backup, you'll need to re-pair every device."
  );
  assert.equal(page.$('identity-backup-status-text').querySelector('strong').textContent, "You've never backed up your identity.");

  page.$('identity-risk-banner-dismiss').click();
  assert.equal(page.banner().hidden, true);
  assert.equal(page.storage.items.get(KEY), '1');
  // 120 ms after a click on the Pair tab the status is asked again; the banner stays away.
  page.$('app-tab-pair').click();
  await page.clock.advance(120);
  assert.equal(page.commands.named('identity_backup_status').length, 2);
  assert.equal(page.banner().hidden, true);
});

test('a dismissal from earlier in the session, or refused storage', async () => {
  const earlier = fakeSessionStorage();
  earlier.items.set(KEY, '1');
  const cases = [
    [earlier, true, true],
    [fakeSessionStorage({ refuse: true }), false, true],
  ];
  for (const [storage, hiddenAtLoad, hiddenAfterDismiss] of cases) {
    const page = await backupPage({ storage });
    await page.clock.advance(500);
    assert.equal(page.banner().hidden, hiddenAtLoad);
    page.$('identity-risk-banner-dismiss').click();
    assert.equal(page.banner().hidden, hiddenAfterDismiss);
  }
});

test('a failing status refresh only warns on the console', async () => {
  const page = await backupPage({ handlers: { identity_backup_status: () => Promise.reject('peer store mutex poisoned: x') } });
  await page.clock.advance(500);
  assert.equal(page.statusText(), 'Checking backup status\u2026');
  assert.ok(page.warnings.some((w) => w.startsWith('identity_backup_status failed:')));
});

test('Back up now opens the Pair panel, scrolls to the backup section and focuses the passphrase', async () => {
  const page = await backupPage();
  await page.clock.advance(500);
  page.$('identity-risk-banner-cta').click();
  assert.equal(page.$('app-panel-pair').classList.contains('app-panel-hidden'), false);
  await page.clock.advance(50);
  const [scrolled] = page.doc.scrolledIntoView;
  assert.equal(scrolled.el, page.$('identity-backup-section'));
  assert.deepEqual({ ...scrolled.options }, { behavior: 'smooth', block: 'start' });
  assert.equal(page.hidden('backup-export-panel'), false);
  assert.equal(page.doc.activeElement, page.$('backup-export-passphrase'));
});

async function typeExport(page, passphrase, confirmation = passphrase) {
  page.$('backup-export-btn').click();
  page.$('backup-export-passphrase').value = passphrase;
  page.$('backup-export-passphrase-confirm').value = confirmation;
  page.$('backup-export-go-btn').click();
}

test('exporting: checks, the saved file, a cancelled save and failures', async () => {
  const today = new Date().toISOString().slice(0, 10);
  const cases = [
    ['short', () => ENVELOPE, null, ['abc'], ['Passphrase must be at least 12 characters.', 'app-status app-status-err'], 0],
    ['differ', () => ENVELOPE, null, ['abcdefghijkl', 'abcdefghijkX'], ["Passphrases don't match.", 'app-status app-status-err'], 0],
    [
      'saved', () => ENVELOPE, () => ({ saved: true, path: '/home/u/Downloads/b.json' }), ['abcdefghijkl'],
      ['Backup saved to /home/u/Downloads/b.json. Keep it somewhere safe \u2014 1Password, encrypted USB, or similar. ' +
        'The passphrase is the only thing protecting it.', 'app-status app-status-ok'], 1,
    ],
    [
      'saved without a path', () => ENVELOPE, () => ({ saved: true, path: '' }), ['abcdefghijkl'],
      [`Backup saved to uvo-identity-backup-${today}.json. Keep it somewhere safe \u2014 1Password, encrypted USB, or similar. ` +
        'The passphrase is the only thing protecting it.', 'app-status app-status-ok'], 1,
    ],
    ['cancelled', () => ENVELOPE, () => ({ saved: false, path: null }), ['abcdefghijkl'], ['Save cancelled.', 'app-status'], 1],
    [
      'export fails', () => Promise.reject('no identity yet \u2014 pair a device first'), null, ['abcdefghijkl'],
      ['Export failed: no identity yet \u2014 pair a device first', 'app-status app-status-err'], 1,
    ],
    [
      'save fails', () => ENVELOPE, () => Promise.reject('write failed: ' + PROBE), ['abcdefghijkl'],
      ['Export failed: write failed: ' + PROBE, 'app-status app-status-err'], 1,
    ],
  ];
  for (const [name, exported, saved, typed, status, exports] of cases) {
    const page = await backupPage({
      handlers: { export_identity_backup: exported, save_vault_file: saved || (() => ({ saved: true, path: 'x' })) },
    });
    await typeExport(page, ...typed);
    await settle();
    assert.deepEqual(page.exportStatus(), status, name);
    assert.equal(page.commands.named('export_identity_backup').length, exports, name);
    assert.equal(page.$('backup-export-go-btn').disabled, false, name);
    if (saved && exports) {
      assert.deepEqual(page.commands.named('save_vault_file').map((c) => c.args), [
        { payload: { filename: `uvo-identity-backup-${today}.json`, text: ENVELOPE } },
      ], name);
    }
    // A saved backup refreshes the status at once.
    const refreshed = name.startsWith('saved') ? 1 : 0;
    assert.equal(page.commands.named('identity_backup_status').length, refreshed, name);
  }
});

test('a slow export shows the warning after 6 s and then goes straight to the save', async () => {
  const exported = deferred();
  const saved = deferred();
  const page = await backupPage({ handlers: { export_identity_backup: () => exported.promise, save_vault_file: () => saved.promise } });
  await typeExport(page, 'abcdefghijkl');
  assert.deepEqual(page.exportStatus(), ['Encrypting backup\u2026', 'app-status']);
  assert.equal(page.$('backup-export-go-btn').disabled, true);
  await page.clock.advance(5999);
  assert.equal(page.exportStatus()[0], 'Encrypting backup\u2026');
  await page.clock.advance(1);
  const warning = [
    "Still waiting\u2026 if your keyring's password prompt or save dialog is hidden behind the window, " +
      "click outside this app (Alt+Tab). If it's truly stuck, press Cancel and try again.",
    'app-status app-status-warn',
  ];
  assert.deepEqual(page.exportStatus(), warning);
  exported.resolve(ENVELOPE);
  await settle();
  assert.deepEqual(page.exportStatus(), warning);
  assert.equal(page.commands.named('save_vault_file').length, 1);
  saved.resolve({ saved: false, path: null });
  await settle();
  assert.deepEqual(page.exportStatus(), ['Save cancelled.', 'app-status']);

  // A quick export shows the pick step and never the warning.
  const page2 = await backupPage({ handlers: { export_identity_backup: () => ENVELOPE, save_vault_file: () => new Promise(() => {}) } });
  await typeExport(page2, 'abcdefghijkl');
  await settle();
  assert.deepEqual(page2.exportStatus(), ['Encrypted. Pick where to save the backup file\u2026', 'app-status']);
});

test('importing: pick, wrong passphrase, restore, and a closed panel forgets the file', async () => {
  const page = await backupPage({
    handlers: {
      pick_vault_file: () => ({ loaded: false, text: null, filename: null }),
      import_identity_backup: ({ passphrase }) =>
        passphrase === 'right one'
          ? { own_public_hex: '0123456789abcdef' + 'ff'.repeat(24), name: 'Al & <b>', device: PROBE, peers_restored: 2, backup_created_at: 'x' }
          : Promise.reject('internal bug: wrong passphrase or corrupted backup'),
    },
  });
  page.$('backup-import-btn').click();
  assert.equal(page.hidden('backup-import-panel'), false);
  assert.equal(page.$('backup-import-go-btn').disabled, true);
  page.$('backup-import-go-btn').disabled = false;
  page.$('backup-import-go-btn').click();
  assert.deepEqual(page.importStatus(), ['Pick a backup file first.', 'app-status app-status-err']);

  page.$('backup-import-pick-btn').click();
  await settle();
  assert.deepEqual(page.importStatus(), ['No file picked.', 'app-status']);
  for (const [filename, line] of [[null, 'Loaded: backup file'], ['my ' + PROBE + '.json', 'Loaded: my ' + PROBE + '.json']]) {
    page.handlers.pick_vault_file = () => ({ loaded: true, text: ENVELOPE, filename });
    page.$('backup-import-pick-btn').click();
    await settle();
    assert.equal(page.$('backup-import-filename').textContent, line);
  }
  assert.equal(page.hidden('backup-import-filename'), false);
  assert.equal(page.$('backup-import-go-btn').disabled, false);
  assert.deepEqual(page.importStatus(), ['Enter the passphrase that locks this backup.', 'app-status']);

  page.$('backup-import-go-btn').click();
  assert.deepEqual(page.importStatus(), ['Enter the passphrase.', 'app-status app-status-err']);
  page.$('backup-import-passphrase').value = 'wrong';
  page.$('backup-import-go-btn').click();
  assert.deepEqual(page.importStatus(), ['Decrypting & restoring\u2026', 'app-status']);
  await settle();
  assert.deepEqual(page.importStatus(), ['Restore failed: internal bug: wrong passphrase or corrupted backup', 'app-status app-status-err']);
  assert.equal(page.$('backup-import-go-btn').disabled, false);

  page.$('backup-import-passphrase').value = 'right one';
  page.$('backup-import-go-btn').click();
  await settle();
  assert.deepEqual(page.commands.named('import_identity_backup').at(-1).args, { envelopeJson: ENVELOPE, passphrase: 'right one' });
  assert.deepEqual(page.importStatus(), [
    'Restored. You are now Al & <b> (' + PROBE + ') \u00b7 fingerprint 0123456789abcdef \u00b7 2 peer(s) merged from backup. ' +
      'Reload the app to see your peers.',
    'app-status app-status-ok',
  ]);
  assert.equal(page.commands.named('identity_backup_status').length, 1);
  page.$('backup-import-go-btn').click();
  assert.deepEqual(page.importStatus(), ['Pick a backup file first.', 'app-status app-status-err']);

  // Cancel and reopen: nothing of the picked file is left.
  page.$('backup-import-pick-btn').click();
  await settle();
  page.$('backup-import-cancel-btn').click();
  page.$('backup-import-btn').click();
  assert.equal(page.hidden('backup-import-filename'), true);
  assert.equal(page.$('backup-import-filename').textContent, '');
  assert.equal(page.$('backup-import-go-btn').disabled, true);
  assert.equal(page.$('backup-import-passphrase').value, '');
  assert.deepEqual(page.importStatus(), ['', 'app-status']);
  page.$('backup-import-go-btn').disabled = false;
  page.$('backup-import-go-btn').click();
  assert.deepEqual(page.importStatus(), ['Pick a backup file first.', 'app-status app-status-err']);
});

test('a failed pick shows its text', async () => {
  const page = await backupPage({ handlers: { pick_vault_file: () => Promise.reject('read failed: Permission denied') } });
  page.$('backup-import-btn').click();
  page.$('backup-import-pick-btn').click();
  await settle();
  assert.deepEqual(page.importStatus(), ['Pick failed: read failed: Permission denied', 'app-status app-status-err']);
});

test('a restore over an identity with paired peers asks first, naming them', async () => {
  const paired = (name, device) => ({ id: 'ab'.repeat(32), peer_name: name, peer_device: device, trust: 'unverified' });
  const question = (pairedWith) =>
    "Restoring replaces this device's identity with the one in the backup.\n\n" +
    'This device is paired with ' + pairedWith + ', which know it only by its current identity: ' +
    'Bob & co / phone, ' + PROBE + ' / pc.\n' +
    'Unless the backup holds that same identity, they will need to pair with it again.\n\nRestore anyway?';
  const summary = { own_public_hex: 'ff'.repeat(32), name: 'Al', device: 'pc', peers_restored: 0, backup_created_at: 'x' };
  const RESTORED = [
    'Restored. You are now Al (pc) \u00b7 fingerprint ffffffffffffffff \u00b7 0 peer(s) merged from backup. ' +
      'Reload the app to see your peers.',
    'app-status app-status-ok',
  ];
  const cases = [
    { name: 'no peers', peers: () => [], dialogs: [], imports: 1, status: RESTORED },
    {
      name: 'declined', peers: () => [paired('Bob & co', 'phone'), paired(PROBE, 'pc')], confirms: [false],
      dialogs: [question('2 device(s)')], imports: 0, status: ['Restore cancelled.', 'app-status'],
    },
    {
      name: 'accepted', peers: () => [paired('Bob & co', 'phone'), paired(PROBE, 'pc')], confirms: [true],
      dialogs: [question('2 device(s)')], imports: 1, status: RESTORED,
    },
    {
      name: 'unknown', peers: () => Promise.reject('peer store mutex poisoned: x'), dialogs: [], imports: 0,
      status: ['Restore failed: peer store mutex poisoned: x', 'app-status app-status-err'],
    },
  ];
  for (const c of cases) {
    const page = await backupPage({
      handlers: {
        pick_vault_file: () => ({ loaded: true, text: ENVELOPE, filename: 'b.json' }),
        import_identity_backup: () => summary,
      },
    });
    page.handlers.pairing_peers_list = c.peers;
    page.dialogs.confirms.push(...(c.confirms || []));
    page.$('backup-import-btn').click();
    page.$('backup-import-pick-btn').click();
    await settle();
    page.$('backup-import-passphrase').value = 'right one';
    page.$('backup-import-go-btn').click();
    await settle();
    assert.deepEqual(page.dialogs.shown.map((d) => d.text), c.dialogs, c.name);
    assert.equal(page.commands.named('import_identity_backup').length, c.imports, c.name);
    assert.deepEqual(page.importStatus(), c.status, c.name);
    assert.equal(page.$('backup-import-go-btn').disabled, false, c.name);
    if (c.name !== 'declined') continue;
    // The picked file stays loaded: a second Restore asks again.
    page.dialogs.confirms.push(true);
    page.$('backup-import-go-btn').click();
    await settle();
    assert.equal(page.commands.named('import_identity_backup').length, 1);
  }
});

test('the restore question names five peers, each cut short, and counts the rest', async () => {
  const { ctx } = await backupPage();
  const long = 'n'.repeat(300);
  const peers = ['a', 'b', 'c', 'd', long, 'f', 'g'].map((name) => ({ peer_name: name, peer_device: 'd' }));
  const line = ctx.uvoPairingScreen.restoreQuestion(peers).split('\n')[2];
  assert.equal(
    line,
    'This device is paired with 7 device(s), which know it only by its current identity: ' +
      'a / d, b / d, c / d, d / d, ' + 'n'.repeat(256) + '\u2026 / d, and 2 more.'
  );
  assert.equal(ctx.uvoPairingScreen.restoreQuestion([]), null);
});
