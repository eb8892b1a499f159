'use strict';
// The Pair panel: Show QR and its wait, the camera's failure, paste, preview
// and accept, sending the locked vault, unpairing and the relay inbox, on the
// page's own markup.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startScreens, settle, statusOf, textsOf } = require('./screens');

const OWN = 'aa'.repeat(32);
const BOB = '0b'.repeat(32);
const CAROL = 'c0'.repeat(32);
const PROBE = '<img src=x onerror="window.__pwned=1"></code><script>window.__pwned=2</script>';
const SVG = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><path d="M0 0h1v1H0z"/></svg>';
const VAULT = JSON.stringify({ schema: 'KAP-DORN-VX-VAULT-V2', note: 'caf\u00e9' }, null, 2);

async function pairPage(handlers = {}) {
  const world = { peers: [] };
  const commandHandlers = {
    pairing_own_public_hex: () => OWN,
    pairing_peers_list: () => world.peers,
    chat_fetch_relay_messages: () => 0,
    chat_unread_counts: () => ({}),
    identity_backup_status: () => ({ has_identity: false, has_never_backed_up: true, last_backup_at: '', peer_count: 0 }),
    ...handlers,
  };
  const page = await startScreens({ handlers: commandHandlers });
  page.world = world;
  page.handlers = commandHandlers;
  page.qrStatus = () => statusOf(page.$('pair-qr-status'));
  page.scanStatus = () => statusOf(page.$('pair-scan-status'));
  page.hidden = (id) => page.$(id).classList.contains('app-hidden');
  return page;
}

const peer = (id, name, device = 'laptop', trust = 'unverified') => ({
  id, peer_name: name, peer_device: device, trust, peer_addrs: [], last_seen_at: '',
});

test('the Show-QR wait polls 150 times and times out on the 151st tick', async () => {
  const page = await pairPage();
  const { showQrTick } = page.ctx.uvoPairingScreen;
  for (const [counter, outcome] of [[1, 'poll'], [149, 'poll'], [150, 'poll'], [151, 'timeout'], [400, 'timeout']]) {
    assert.equal(showQrTick(counter), outcome, String(counter));
  }
});

test('Show QR needs a name and a device label, and calls nothing without them', async () => {
  const page = await pairPage();
  for (const [name, device] of [['', 'laptop'], ['alice', '   '], ['  ', '']]) {
    page.commands.calls.length = 0;
    page.$('pair-show-name').value = name;
    page.$('pair-show-device').value = device;
    page.$('pair-show-btn').click();
    await settle();
    assert.deepEqual(page.qrStatus(), ['Enter a name and a device label first.', 'app-status app-status-err']);
    assert.equal(page.$('pair-show-btn').textContent, 'Show QR');
    assert.equal(page.$('pair-show-btn').disabled, false);
    assert.deepEqual(page.commands.calls, []);
  }
});

async function showQr(page) {
  page.$('pair-show-name').value = ' alice ';
  page.$('pair-show-device').value = 'alice-laptop';
  page.$('pair-show-btn').click();
  assert.equal(page.$('pair-show-btn').textContent, 'Working...');
  assert.equal(page.$('pair-show-btn').disabled, true);
  assert.deepEqual(page.qrStatus(), ['Starting listener and generating QR...', 'app-status app-status-info']);
  await settle();
}

test('Show QR finds the new peer, shows the safety number and asks for the phrase', async () => {
  const page = await pairPage({
    pairing_show_qr: () => ({ qr_text: 'INVITE' + PROBE, qr_svg: SVG, own_public_hex: OWN, listen_port: 4000 }),
    pairing_safety_number: () => '12345 67890 12345 67890 12345 67890',
  });
  page.world.peers = [peer(CAROL, 'carol')];
  await showQr(page);
  assert.deepEqual(page.commands.named('pairing_show_qr').map((c) => c.args), [{ name: 'alice', device: 'alice-laptop' }]);
  // The SVG is the one markup; the invite text stays text.
  assert.equal(page.$('pair-qr-svg').markup, SVG);
  assert.equal(page.$('pair-qr-text').textContent, 'INVITE' + PROBE);
  assert.equal(page.hidden('pair-qr-box'), false);
  assert.deepEqual(page.qrStatus(), ['Waiting for the other device to scan this QR...', 'app-status app-status-ok']);

  await page.clock.advance(2000);
  assert.equal(page.commands.named('pairing_peers_list').length, 2);
  assert.equal(page.commands.named('pairing_safety_number').length, 0);
  page.world.peers = [peer(CAROL, 'carol'), peer(BOB, 'Bob & <i>co</i>')];
  await page.clock.advance(2000);
  assert.deepEqual(page.commands.named('pairing_safety_number').map((c) => c.args), [{ peerId: BOB }]);
  assert.equal(page.hidden('pair-qr-box'), true);
  assert.deepEqual(page.qrStatus(), [
    'Paired with Bob & <i>co</i>!\n\nSafety number:\n12345 67890 12345 67890 12345 67890\n\n' +
      'Compare this number with Bob & <i>co</i> in person.\nIf it matches, set your shared chat phrase next.',
    'app-status app-status-ok',
  ]);
  assert.equal(page.$('pair-show-btn').disabled, false);
  assert.equal(page.$('pair-show-btn').textContent, 'Show QR');
  // The poll has stopped.
  await page.clock.advance(10000);
  assert.equal(page.commands.named('pairing_safety_number').length, 1);

  // The phrase dialog opened 400 ms after the number; the key is held after Save.
  assert.ok(page.$('chat-phrase-dialog').classList.contains('chat-phrase-visible'));
  assert.equal(page.$('chat-phrase-title').textContent, 'Shared phrase with Bob & <i>co</i>');
  page.$('chat-phrase-input').value = 'our phrase';
  page.$('chat-phrase-ok').click();
  assert.deepEqual(page.qrStatus(), [
    'Paired with Bob & <i>co</i>. Shared phrase saved. Go to Chat to start messaging.',
    'app-status app-status-ok',
  ]);
  assert.equal(page.ctx.uvoHasPhraseForPeer(BOB), true);
});

test('a failed safety number still reports the pairing; a failed Show QR shows its text alone', async () => {
  const page = await pairPage({
    pairing_show_qr: () => ({ qr_text: 't', qr_svg: SVG }),
    pairing_safety_number: () => Promise.reject('unknown peer: x'),
  });
  await showQr(page);
  page.world.peers = [peer(BOB, 'bob')];
  await page.clock.advance(2000);
  assert.deepEqual(page.qrStatus(), ['Paired with bob! Go to Chat to start messaging.', 'app-status app-status-ok']);
  assert.equal(page.hidden('pair-qr-box'), true);

  page.handlers.pairing_show_qr = () => Promise.reject('malformed invite: name ' + PROBE);
  await showQr(page);
  assert.deepEqual(page.qrStatus(), ['malformed invite: name ' + PROBE, 'app-status app-status-err']);
  assert.equal(page.$('pair-show-btn').disabled, false);
  assert.equal(page.$('pair-show-btn').textContent, 'Show QR');
});

test('after 150 polls without a new peer the wait times out and Show QR works again', async () => {
  const page = await pairPage({ pairing_show_qr: () => ({ qr_text: 't', qr_svg: SVG }) });
  page.world.peers = [peer(CAROL, 'carol')];
  await showQr(page);
  // The chat screen lists the peers every 5 s besides.
  const showQrLists = () => page.commands.named('pairing_peers_list').length - Math.floor(page.clock.now / 5000);
  await page.clock.advance(150 * 2000);
  assert.equal(showQrLists(), 1 + 150);
  assert.equal(page.qrStatus()[0], 'Waiting for the other device to scan this QR...');
  await page.clock.advance(2000);
  assert.deepEqual(page.qrStatus(), ['Timed out waiting. Try again.', 'app-status app-status-err']);
  assert.equal(page.$('pair-show-btn').disabled, false);
  assert.equal(page.$('pair-show-btn').textContent, 'Show QR');
  await page.clock.advance(20000);
  assert.equal(showQrLists(), 1 + 150);
});

test('without the list from before the invite, an old peer is not taken for the new one', async () => {
  let first = true;
  const page = await pairPage({
    pairing_show_qr: () => ({ qr_text: 't', qr_svg: SVG }),
    pairing_safety_number: () => '1',
  });
  page.handlers.pairing_peers_list = () => {
    if (first) return (first = false), Promise.reject('peer store mutex poisoned: x');
    return page.world.peers;
  };
  page.world.peers = [peer(CAROL, 'carol')];
  await showQr(page);
  await page.clock.advance(2 * 2000);
  assert.equal(page.commands.named('pairing_safety_number').length, 0);
  page.world.peers = [peer(CAROL, 'carol'), peer(BOB, 'bob')];
  await page.clock.advance(2000);
  assert.deepEqual(page.commands.named('pairing_safety_number').map((c) => c.args.peerId), [BOB]);
});

const NUMBER = '12345 67890 12345 67890 12345 67890';
const completed = (p) => ({ peer: { ...p, safety_number: NUMBER }, status: 'ok' });

// A pairing shown in the Show-QR status line, with the phrase dialog after it.
async function assertPairingShown(page, name) {
  assert.equal(page.hidden('pair-qr-box'), true);
  assert.deepEqual(page.qrStatus(), [
    'Paired with ' + name + '!\n\nSafety number:\n' + NUMBER + '\n\n' +
      'Compare this number with ' + name + ' in person.\nIf it matches, set your shared chat phrase next.',
    'app-status app-status-ok',
  ]);
  await page.clock.advance(400);
  assert.ok(page.$('chat-phrase-dialog').classList.contains('chat-phrase-visible'));
  assert.equal(page.$('chat-phrase-title').textContent, 'Shared phrase with ' + name);
  page.$('chat-phrase-cancel').click();
}

test('a pairing that completes after the wait ended, or by an earlier invite, is shown where it can be seen', async () => {
  const page = await pairPage({ pairing_show_qr: () => ({ qr_text: 't', qr_svg: SVG }) });
  await showQr(page);
  await page.clock.advance(151 * 2000);
  assert.deepEqual(page.qrStatus(), ['Timed out waiting. Try again.', 'app-status app-status-err']);
  // The user went on to lock a message meanwhile.
  page.ctx.document.querySelector('[data-app-tab="lock"]').click();
  page.commands.emit('pairing://complete', completed(peer(BOB, 'Bob & <i>co</i>')));
  assert.equal(page.$('app-panel-pair').classList.contains('app-panel-hidden'), false);
  await assertPairingShown(page, 'Bob & <i>co</i>');
  assert.equal(page.commands.named('pairing_safety_number').length, 0);

  // A second run waits; the first run's invite pairs with Carol: the wait
  // ends with her pairing, and the second run's poll stops.
  await showQr(page);
  page.commands.emit('pairing://complete', completed(peer(CAROL, 'carol')));
  await assertPairingShown(page, 'carol');
  assert.deepEqual([page.$('pair-show-btn').disabled, page.$('pair-show-btn').textContent], [false, 'Show QR']);
  // The chat screen lists the peers every 5 s besides.
  const showQrLists = () => page.commands.named('pairing_peers_list').length - Math.floor(page.clock.now / 5000);
  const lists = showQrLists();
  await page.clock.advance(20000);
  assert.equal(showQrLists(), lists);

  // A failed pairing leaves what is shown.
  page.commands.emit('pairing://complete', { error: 'accept: timed out', status: 'error' });
  assert.equal(page.qrStatus()[0].split('\n')[0], 'Paired with carol!');
});

test('a pairing in the wait is shown once, whether its event or the poll finds it first', async () => {
  for (const first of ['event', 'poll']) {
    const page = await pairPage({
      pairing_show_qr: () => ({ qr_text: 't', qr_svg: SVG }),
      pairing_safety_number: () => NUMBER,
    });
    await showQr(page);
    page.world.peers = [peer(BOB, 'bob')];
    if (first === 'event') page.commands.emit('pairing://complete', completed(peer(BOB, 'bob')));
    await page.clock.advance(2000);
    if (first === 'poll') page.commands.emit('pairing://complete', completed(peer(BOB, 'bob')));
    await assertPairingShown(page, 'bob');
    await page.clock.advance(10000);
    assert.equal(page.$('chat-phrase-dialog').classList.contains('chat-phrase-visible'), false, first);
    assert.equal(page.commands.named('pairing_safety_number').length, first === 'poll' ? 1 : 0, first);
  }
});

test('the Show-QR wait that a run takes is the one set when it starts', async () => {
  const page = await pairPage({ pairing_show_qr: () => ({ qr_text: 't', qr_svg: SVG }) });
  const wait = page.ctx.uvoPairingScreen.showQrWait;
  assert.deepEqual({ ...wait }, { pollMs: 2000, polls: 150 });
  Object.assign(wait, { pollMs: 100, polls: 2 });
  await showQr(page);
  Object.assign(wait, { pollMs: 2000, polls: 150 });
  await page.clock.advance(200);
  assert.equal(page.qrStatus()[0], 'Waiting for the other device to scan this QR...');
  await page.clock.advance(100);
  assert.deepEqual(page.qrStatus(), ['Timed out waiting. Try again.', 'app-status app-status-err']);
});

test('a denied or missing camera shows the failure and leaves the button ready', async () => {
  const denied = Object.assign(new Error('The request is not allowed'), { name: 'NotAllowedError' });
  const cases = [
    [{ mediaDevices: { getUserMedia: () => Promise.reject(denied) } }, 'NotAllowedError: The request is not allowed'],
    [{}, 'NotSupportedError: this window has no camera access'],
  ];
  for (const [navigatorExtra, cause] of cases) {
    const page = await pairPage();
    Object.assign(page.ctx.navigator, navigatorExtra);
    page.$('pair-scan-btn').click();
    assert.deepEqual(page.scanStatus(), ['Requesting camera access...', 'app-status app-status-info']);
    await settle();
    assert.deepEqual(page.scanStatus(), ['Camera denied or unavailable: ' + cause, 'app-status app-status-err']);
    assert.equal(page.$('pair-scan-btn').textContent, 'Scan QR with camera');
    assert.equal(page.hidden('pair-scan-video'), true);
  }
});

test('paste, preview and accept', async () => {
  const preview = {
    name: 'Bob ' + PROBE, device: 'bob-pc', public_hex: BOB, addrs: ['192.0.2.7:4000', '127.0.0.1:4000'],
    expires_at: '2030-01-01T00:00:00.000000000Z',
  };
  const page = await pairPage({
    pairing_preview_invite: ({ qrText }) => (qrText === 'GOOD' ? preview : Promise.reject('invite expired at 2020-01-01T00:00:00Z')),
    pairing_accept_invite: () => ({
      id: BOB, peer_name: 'Bob ' + PROBE, peer_device: 'bob-pc', safety_number: '11111 22222 33333 44444 55555 66666', peer_addrs: [],
    }),
  });
  page.$('pair-scan-paste').value = '  \n';
  page.$('pair-scan-paste-btn').click();
  assert.deepEqual(page.scanStatus(), ['Paste the invite text first.', 'app-status app-status-err']);
  // Accept does nothing before a preview.
  page.$('pair-scan-accept-btn').click();
  await settle();
  assert.equal(page.commands.named('pairing_accept_invite').length, 0);

  page.$('pair-scan-paste').value = ' GOOD \n';
  page.$('pair-scan-paste-btn').click();
  assert.deepEqual(page.scanStatus(), ['Verifying invite...', 'app-status app-status-info']);
  await settle();
  assert.deepEqual(page.commands.named('pairing_preview_invite').map((c) => c.args), [{ qrText: 'GOOD' }]);
  const rows = page.$('pair-scan-preview').querySelectorAll('.pair-preview-row').map((r) => r.textContent);
  assert.deepEqual(rows, [
    'Peer name:Bob ' + PROBE, 'Peer device:bob-pc', 'Peer public key:' + BOB,
    'Addresses:192.0.2.7:4000, 127.0.0.1:4000', 'Expires:2030-01-01T00:00:00.000000000Z',
  ]);
  assert.equal(page.$('pair-scan-preview').querySelector('code').textContent, BOB);
  assert.equal(page.hidden('pair-scan-preview'), false);
  assert.equal(page.hidden('pair-scan-accept-btn'), false);
  assert.equal(page.scanStatus()[0], 'Verifying invite...');

  // A failed preview keeps the earlier one ready to accept.
  page.$('pair-scan-paste').value = 'OLD';
  page.$('pair-scan-paste-btn').click();
  await settle();
  assert.deepEqual(page.scanStatus(), ['Invite rejected: invite expired at 2020-01-01T00:00:00Z', 'app-status app-status-err']);
  assert.equal(page.$('pair-scan-preview').querySelectorAll('.pair-preview-row').length, 5);

  page.$('pair-scan-accept-btn').click();
  assert.equal(page.$('pair-scan-accept-btn').disabled, true);
  assert.deepEqual(page.scanStatus(), ['Connecting and running handshake...', 'app-status app-status-info']);
  await settle();
  assert.deepEqual(page.commands.named('pairing_accept_invite').map((c) => c.args), [
    { qrText: 'GOOD', ownName: 'user', ownDevice: 'device' },
  ]);
  const result = page.$('pair-scan-result');
  assert.equal(result.querySelector('h4').textContent, 'Paired with Bob ' + PROBE + ' / bob-pc');
  assert.equal(result.querySelector('.pair-safety-number').textContent, '11111 22222 33333 44444 55555 66666');
  assert.equal(
    result.querySelector('.pair-safety-hint').textContent,
    'Compare this number out loud with Bob ' + PROBE + '. If it matches on both devices, the pairing is verified. ' +
      'If it does NOT match, something is wrong \u2014 abort and try again.'
  );
  assert.deepEqual(page.scanStatus(), [
    'Paired. Compare the safety number in person, then set your shared chat phrase.', 'app-status app-status-ok',
  ]);
  assert.equal(page.$('pair-scan-accept-btn').disabled, false);
  await page.clock.advance(400);
  page.$('chat-phrase-input').value = 'phrase';
  page.$('chat-phrase-ok').click();
  assert.deepEqual(page.scanStatus(), ['Shared phrase saved. Go to Chat to start messaging.', 'app-status app-status-ok']);

  // The same invite can be accepted again; a failure shows its text.
  page.handlers.pairing_accept_invite = () => Promise.reject('could not connect to any advertised address: x');
  page.$('pair-show-name').value = 'alice';
  page.$('pair-scan-accept-btn').click();
  await settle();
  assert.equal(page.commands.named('pairing_accept_invite')[1].args.ownName, 'alice');
  assert.deepEqual(page.scanStatus(), [
    'Pairing failed: could not connect to any advertised address: x', 'app-status app-status-err',
  ]);
  assert.equal(page.$('pair-scan-accept-btn').disabled, false);
});

test('a click on the Pair tab clears both status lines', async () => {
  const page = await pairPage();
  page.$('pair-scan-paste-btn').click();
  page.$('pair-show-btn').click();
  page.$('app-tab-pair').click();
  assert.deepEqual([page.qrStatus(), page.scanStatus()], [['', 'app-status'], ['', 'app-status']]);
});

async function lockedVault(page) {
  page.$('vault-encrypt-result-json').textContent = VAULT;
  page.$('vault-encrypt-result').classList.remove('vault-hidden');
  await settle();
}

test('the send button shows once a vault is locked and a peer exists', async () => {
  const cases = [
    [() => [peer(BOB, 'bob')], false],
    [() => [], true],
    [() => Promise.reject('x'), true],
  ];
  for (const [answer, hidden] of cases) {
    const page = await pairPage({ pairing_peers_list: answer });
    assert.equal(page.hidden('vault-send-peer-btn'), true);
    await lockedVault(page);
    assert.equal(page.hidden('vault-send-peer-btn'), hidden);
  }
});

async function pickPeer(page, peers) {
  page.world.peers = peers;
  await lockedVault(page);
  page.$('vault-send-peer-btn').click();
  await settle();
}

test('the peer picker: rows as text, trust classes, unpairing the last peer', async () => {
  const page = await pairPage({ pairing_unpair: () => null });
  await pickPeer(page, [peer(BOB, PROBE, 'pc <b>', 'verified'), peer(CAROL, 'carol', 'phone')]);
  const list = page.$('vault-send-peer-list');
  assert.equal(page.hidden('vault-send-peer-modal'), false);
  assert.deepEqual(textsOf(list, 'name'), [PROBE, 'carol']);
  assert.deepEqual(textsOf(list, 'device'), ['pc <b>', 'phone']);
  assert.deepEqual(list.querySelectorAll('.pair-send-peer-trust').map((t) => [t.textContent, t.className]), [
    ['verified', 'pair-send-peer-trust pair-send-peer-trust-verified'],
    ['unverified', 'pair-send-peer-trust pair-send-peer-trust-unverified'],
  ]);
  assert.equal(list.querySelector('.pair-unpair-btn').title, 'Unpair this device');

  // Declined, then accepted; the click is not a click on the row.
  const unpair = () => list.querySelector('.pair-unpair-btn').click();
  unpair();
  await settle();
  assert.equal(page.commands.named('pairing_unpair').length, 0);
  for (const id of [BOB, CAROL]) {
    page.dialogs.confirms.push(true);
    unpair();
    await settle();
    assert.deepEqual(page.commands.named('pairing_unpair').at(-1).args, { peerId: id });
  }
  assert.equal(page.dialogs.shown[0].text, 'Unpair ' + PROBE + ' / pc <b>? This cannot be undone.');
  assert.equal(page.commands.named('pairing_send_vault').length, 0);
  assert.equal(page.hidden('vault-send-peer-modal'), true);
  assert.equal(page.hidden('vault-send-peer-btn'), true);

  page.handlers.pairing_unpair = () => Promise.reject('peer not found: ' + BOB);
  await pickPeer(page, [peer(BOB, 'bob')]);
  page.dialogs.confirms.push(true);
  unpair();
  await settle();
  assert.equal(page.dialogs.shown.at(-1).text, 'Unpair failed: peer not found: ' + BOB);
  assert.equal(list.querySelectorAll('.pair-send-peer-row').length, 1);

  page.handlers.pairing_peers_list = () => Promise.reject('peer store mutex poisoned: y');
  page.$('vault-send-peer-btn').click();
  await settle();
  assert.equal(page.dialogs.shown.at(-1).text, 'Could not load peers: peer store mutex poisoned: y');
  page.handlers.pairing_peers_list = () => [];
  page.$('vault-send-peer-btn').click();
  await settle();
  assert.equal(list.textContent, 'No paired peers yet. Go to the Pair tab to add one.');
});

test('the picker from the keyboard: its rows send on Enter and Space, Escape closes it', async () => {
  const page = await pairPage({ pairing_send_vault: () => null });
  const button = page.$('vault-send-peer-btn');
  const rows = () => page.$('vault-send-peer-list').querySelectorAll('[data-action="send"]');
  for (const key of ['Enter', ' ']) {
    button.focus();
    await pickPeer(page, [peer(BOB, 'bob'), peer(CAROL, 'carol')]);
    assert.equal(page.doc.activeElement, rows()[0], 'the focus goes to the first row');
    assert.equal(rows()[1].tabIndex, 0);
    rows()[1].dispatch('keydown', { key });
    await settle();
    assert.deepEqual(page.commands.named('pairing_send_vault').at(-1).args.peerId, CAROL);
    assert.equal(page.hidden('vault-send-peer-modal'), true);
    assert.equal(page.doc.activeElement, button);
  }
  await pickPeer(page, [peer(BOB, 'bob')]);
  page.$('vault-send-peer-cancel').focus();
  assert.ok(page.$('vault-send-peer-cancel').dispatch('keydown', { key: 'Tab' }).defaultPrevented);
  assert.equal(page.doc.activeElement, rows()[0]);
  page.doc.body.dispatch('keydown', { key: 'Escape' });
  assert.equal(page.hidden('vault-send-peer-modal'), true);
  assert.equal(page.doc.activeElement, button);
  assert.equal(page.commands.named('pairing_send_vault').length, 2);
});

test('sending: direct first, then the offer of the relay, optionally sealed', async () => {
  const SEAL_PROMPT =
    'Enter a seal phrase for extra protection.\n\nThe recipient will need BOTH this seal phrase AND the original ' +
    'vault phrase to read the message.\n\nUse a different phrase from the vault phrase.';
  const fail = (text) => () => Promise.reject(text);
  const cases = [
    { name: 'direct', direct: () => null, dialogs: [['alert', 'Sent to Bob.']], sends: ['pairing_send_vault'] },
    {
      name: 'relay', direct: fail('could not reach any peer address: no addrs'), confirms: [true], relay: () => 'e1',
      dialogs: [
        ['confirm', 'Direct send failed: could not reach any peer address: no addrs\n\nTry sending via relay instead?'],
        ['alert', 'Sent via relay to Bob.'],
      ],
      sends: ['pairing_send_vault', 'relay_send_to_peer'],
    },
    {
      name: 'relay declined', direct: fail('x'), confirms: [false],
      dialogs: [['confirm', 'Direct send failed: x\n\nTry sending via relay instead?']], sends: ['pairing_send_vault'],
    },
    {
      name: 'both fail', direct: fail('x'), confirms: [true], relay: fail('relay deliver: io: refused'),
      dialogs: [['confirm', 'Direct send failed: x\n\nTry sending via relay instead?'], ['alert', 'Relay send also failed: relay deliver: io: refused']],
      sends: ['pairing_send_vault', 'relay_send_to_peer'],
    },
    {
      name: 'sealed relay', seal: true, prompts: ['seal words'], direct: fail('x'), confirms: [true], relay: () => 'e1',
      dialogs: [['prompt', SEAL_PROMPT], ['confirm', 'Direct send failed: x\n\nTry sending via relay instead?'], ['alert', 'Sent via relay to Bob (sealed).']],
      sends: ['pairing_send_vault', 'relay_send_to_peer'], sealed: true,
    },
    { name: 'seal cancelled', seal: true, prompts: [null], dialogs: [['prompt', SEAL_PROMPT], ['alert', 'Seal cancelled \u2014 message not sent.']], sends: [] },
    { name: 'seal empty', seal: true, prompts: [''], dialogs: [['prompt', SEAL_PROMPT], ['alert', 'Seal cancelled \u2014 message not sent.']], sends: [] },
    {
      name: 'seal fails', seal: true, prompts: ['p'], sealFails: true,
      dialogs: [['prompt', SEAL_PROMPT], ['alert', 'Seal failed: internal bug: seal phrase must not be empty']], sends: [],
    },
  ];
  for (const c of cases) {
    const page = await pairPage({
      pairing_send_vault: c.direct || (() => null),
      relay_send_to_peer: c.relay || (() => null),
      seal_vault_cmd: c.sealFails
        ? () => Promise.reject('internal bug: seal phrase must not be empty')
        : ({ innerVaultJson, sealPhrase }) => JSON.stringify({ schema: 'UVO-SEAL-V1', inner: innerVaultJson, sealPhrase }),
    });
    page.$('pair-send-seal-check').checked = !!c.seal;
    page.dialogs.confirms.push(...(c.confirms || []));
    page.dialogs.prompts.push(...(c.prompts || []));
    await pickPeer(page, [peer(BOB, 'Bob')]);
    page.$('vault-send-peer-list').querySelector('[data-action="send"]').click();
    await settle();
    assert.deepEqual(page.dialogs.shown.map((d) => [d.kind, d.text]), c.dialogs, c.name);
    const sends = page.commands.calls.filter((x) => x.command === 'pairing_send_vault' || x.command === 'relay_send_to_peer');
    assert.deepEqual(sends.map((x) => x.command), c.sends, c.name);
    for (const { args } of sends) {
      assert.deepEqual(Object.keys(args), ['peerId', 'vaultBytes', 'filename', 'note'], c.name);
      assert.equal(args.peerId, BOB);
      assert.match(args.filename, /^vault-\d{4}-\d{2}-\d{2}\.vault\.json$/);
      assert.equal(args.filename, 'vault-' + new Date().toISOString().slice(0, 10) + '.vault.json');
      assert.equal(args.note, null);
      const text = Buffer.from(args.vaultBytes).toString('utf8');
      assert.equal(text, c.sealed ? JSON.stringify({ schema: 'UVO-SEAL-V1', inner: VAULT, sealPhrase: 'seal words' }) : VAULT, c.name);
    }
    if (c.sends.length) assert.equal(page.hidden('vault-send-peer-modal'), true, c.name);
  }
});

test('sending without a locked vault, or with one that does not parse, only alerts', async () => {
  for (const [json, alert] of [
    ['  ', 'No locked vault found. Lock a message first.'],
    ['{"broken"', /^Could not parse locked vault JSON: .+/],
  ]) {
    const page = await pairPage({ pairing_send_vault: () => null });
    await pickPeer(page, [peer(BOB, 'Bob')]);
    page.$('vault-encrypt-result-json').textContent = json;
    page.$('vault-send-peer-list').querySelector('[data-action="send"]').click();
    await settle();
    assert.equal(page.dialogs.shown.length, 1);
    if (typeof alert === 'string') assert.equal(page.dialogs.shown[0].text, alert);
    else assert.match(page.dialogs.shown[0].text, alert);
    assert.equal(page.commands.named('pairing_send_vault').length, 0);
  }
});

test('the relay inbox lists, opens plain and sealed vaults, and acknowledges each once it is open', async () => {
  const sealed = JSON.stringify({ schema: 'UVO-SEAL-V1', ciphertext: 'x' });
  const items = [
    { id: '0'.repeat(31) + '1', from_hex: BOB, payload: VAULT, created_at: Date.UTC(2024, 4, 6, 7, 8, 9) },
    { id: '0'.repeat(31) + '2', from_hex: CAROL + PROBE, payload: sealed, created_at: 0 },
  ];
  const page = await pairPage({
    relay_fetch_inbox: () => items,
    relay_ack_envelopes: () => Promise.reject('relay ack: io: refused'),
    is_sealed_cmd: ({ jsonStr }) => jsonStr === sealed,
    unseal_vault_cmd: ({ sealPhrase }) => (sealPhrase === 'right' ? 'INNER VAULT' : Promise.reject('internal bug: seal decrypt failed')),
  });
  const button = page.$('pair-relay-inbox-btn');
  button.click();
  assert.deepEqual([button.disabled, button.textContent], [true, 'Checking...']);
  await settle();
  assert.deepEqual([button.disabled, button.textContent], [false, 'Check relay inbox']);
  const list = page.$('pair-relay-inbox-list');
  assert.deepEqual(textsOf(list, 'pair-inbox-from'), ['From: ' + BOB.slice(0, 16) + '...', 'From: ' + CAROL.slice(0, 16) + '...']);
  assert.equal(textsOf(list, 'pair-inbox-time')[0], new Date(items[0].created_at).toLocaleString());
  // Listed is not taken: a second check and a restart list them again.
  assert.deepEqual(page.commands.named('relay_ack_envelopes'), []);
  const open = list.querySelectorAll('button');
  assert.deepEqual(open.map((b) => [b.textContent, b.getAttribute('data-env-idx')]), [['Open', '0'], ['Open', '1']]);

  const box = page.$('vault-decrypt-input');
  const openPanelShown = () => !page.$('app-panel-open').classList.contains('app-panel-hidden');
  const unsealPrompt =
    'This message has an extra seal.\n\nEnter the seal phrase the sender shared with you (this is separate from the vault phrase):';
  // The acknowledgement's failure is ignored: the next check lists it again.
  const cases = [
    [1, [null], '', false, [['prompt', unsealPrompt]], []],
    [1, ['wrong'], '', false, [['prompt', unsealPrompt], ['alert', 'Unseal failed: internal bug: seal decrypt failed']], []],
    [1, ['right'], 'INNER VAULT', true, [['prompt', unsealPrompt]], [items[1].id]],
    [0, [], VAULT, true, [], [items[0].id]],
  ];
  for (const [index, prompts, boxText, shown, dialogs, acked] of cases) {
    box.value = '';
    page.$('app-tab-pair').click();
    page.dialogs.shown.length = 0;
    page.dialogs.prompts.push(...prompts);
    const acksBefore = page.commands.named('relay_ack_envelopes').length;
    open[index].click();
    await settle();
    assert.equal(box.value, boxText, String(prompts));
    assert.equal(openPanelShown(), shown, String(prompts));
    assert.deepEqual(page.dialogs.shown.map((d) => [d.kind, d.text]), dialogs, String(prompts));
    const acks = page.commands.named('relay_ack_envelopes').slice(acksBefore).map((c) => c.args.idsHex);
    assert.deepEqual(acks, acked.length ? [acked] : [], String(prompts));
  }
});

test('an empty or unreachable inbox says so, and quotes the error as text', async () => {
  const cases = [
    [() => [], 'No pending envelopes.', 'pair-hint'],
    [() => null, 'No pending envelopes.', 'pair-hint'],
    [() => Promise.reject('relay fetch: ' + PROBE), 'Relay unreachable: relay fetch: ' + PROBE, 'pair-hint pair-hint-dim'],
  ];
  for (const [answer, text, className] of cases) {
    const page = await pairPage({ relay_fetch_inbox: answer, relay_ack_envelopes: () => 0 });
    page.$('pair-relay-inbox-btn').click();
    await settle();
    const [hint] = page.$('pair-relay-inbox-list').children;
    assert.deepEqual([hint.textContent, hint.className], [text, className]);
    assert.equal(page.commands.named('relay_ack_envelopes').length, 0);
    assert.equal(page.$('pair-relay-inbox-btn').disabled, false);
  }
});
