'use strict';
// The chat screen: previews, badges, the relay poll and its guard, the
// conversation in its locked and unlocked states, sending, Copy envelope and
// the shared-phrase dialog, on the page's own markup.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startScreens, deferred, settle, textsOf } = require('./screens');

const OWN = 'aa'.repeat(32);
const BOB = '0b'.repeat(32);
const CAROL = 'c0'.repeat(32);
const PROBE = '<img src=x onerror="window.__pwned=1"></code><script>window.__pwned=2</script>';
const PHRASE = 'tea at noon by the pier';

// A page whose native side has the given peers and conversations. The test
// may change page.world and page.handlers as it goes.
async function chatPage({ peers = [], history = {}, unread = {}, own = OWN, handlers = {} } = {}) {
  const world = { peers, history, unread };
  const commandHandlers = {
    pairing_own_public_hex: () => own,
    pairing_peers_list: () => world.peers,
    chat_fetch_relay_messages: () => 0,
    chat_unread_counts: () => world.unread,
    chat_get_history: ({ peerId }) => world.history[peerId] || [],
    chat_mark_read: () => null,
    chat_send: () => 'id1',
    copy_to_clipboard: () => null,
    ...handlers,
  };
  const page = await startScreens({ handlers: commandHandlers });
  page.world = world;
  page.handlers = commandHandlers;
  page.seal = (text, phrase = PHRASE, peer = BOB) => {
    const key = page.ctx.uvoVault.deriveChatKey(phrase, OWN, peer);
    return page.ctx.uvoChatEnvelope.chatEnvelopeText(page.ctx.uvoChatEnvelope.encryptMessage(text, key));
  };
  page.openChatTab = async () => {
    page.$('app-tab-chat').click();
    await settle();
  };
  page.entry = (id) => page.doc.querySelector(`[data-peer-id="${id}"]`);
  page.unlock = async (typed) => {
    page.$('chat-unlock-btn').click();
    page.$('chat-phrase-input').value = typed;
    page.$('chat-phrase-ok').click();
    await settle();
  };
  return page;
}

const msg = (direction, text, extra = {}) => ({ id: 'm', direction, text, timestamp: 0, status: 'delivered', ...extra });

test('a preview never shows plaintext and cuts at 36 characters', async () => {
  const { ctx } = await chatPage();
  const { previewLine } = ctx.uvoChatScreen;
  const ct36 = 'C'.repeat(36);
  const env = (ct, extra = {}) => JSON.stringify({ v: 1, nonce: 'n', ct, ...extra });
  const cases = [
    [msg('incoming', env('short')), 'short'],
    [msg('outgoing', env('short')), 'You: short'],
    [msg('incoming', env(ct36 + 'tail')), ct36 + '...'],
    [msg('outgoing', env(ct36)), 'You: ' + ct36 + '...'],
    [msg('incoming', 'x'.repeat(35)), 'x'.repeat(35)],
    [msg('incoming', 'plain text that is longer than thirty-six'), 'plain text that is longer than thirt...'],
    // Not a ChatEnvelope: another version, or empty fields, shows the raw text.
    [msg('incoming', env('abc', { v: 2 })), '{"v":2,"nonce":"n","ct":"abc"}'],
    [msg('incoming', '{"v":1,"nonce":"","ct":"x"}'), '{"v":1,"nonce":"","ct":"x"}'],
    // A cut never splits a character that takes two UTF-16 units.
    [msg('incoming', '\u{1f512}'.repeat(40)), '\u{1f512}'.repeat(36) + '...'],
    [null, ''],
  ];
  for (const [message, line] of cases) assert.equal(previewLine(message), line, JSON.stringify(message));
});

test('the tab badge sums the unread counts of the listed peers only', async () => {
  const { ctx } = await chatPage();
  const { unreadTotal } = ctx.uvoChatScreen;
  const listed = (...ids) => ids.map((id) => ({ id }));
  const cases = [
    [{ [BOB]: 2, [CAROL]: 3 }, listed(BOB, CAROL), 5],
    [{ [BOB]: 2, [CAROL]: 3 }, listed(BOB), 2],
    [{ [BOB]: 2 }, listed(BOB, BOB), 2],
    [{ [BOB]: 0 }, listed(BOB), 0],
    [{}, listed(BOB), 0],
    [{ [BOB]: '4', [CAROL]: -1 }, listed(BOB, CAROL), 0],
    [{ [BOB]: 1 }, listed('constructor', '__proto__', BOB), 1],
    [{ [BOB]: 1 }, [], 0],
  ];
  for (const [counts, peers, total] of cases) {
    assert.equal(unreadTotal(counts, peers), total, JSON.stringify([counts, peers]));
  }
});

test('status marks of outgoing messages', async () => {
  const { ctx } = await chatPage();
  const { statusMark } = ctx.uvoChatScreen;
  const cases = [
    ['outgoing', 'sending', '...'],
    ['outgoing', 'sent', '\u2713'],
    ['outgoing', 'failed', 'Failed'],
    ['outgoing', 'delivered', ''],
    ['incoming', 'failed', ''],
    ['outgoing', 'toString', ''],
  ];
  for (const [direction, status, mark] of cases) {
    assert.equal(statusMark({ direction, status }), mark, direction + ' ' + status);
  }
});

test('the poll guard starts nothing while a run is pending', async () => {
  const { ctx } = await chatPage();
  const cases = [
    ['answers', (d) => d.resolve(1)],
    ['fails', (d) => d.reject(new Error('relay down'))],
  ];
  for (const [name, finish] of cases) {
    const runs = [];
    const guarded = ctx.uvoChatScreen.singleFlight(() => {
      const d = deferred();
      runs.push(d);
      return d.promise;
    });
    const first = guarded();
    assert.equal(guarded(), first, name);
    await settle();
    assert.equal(runs.length, 1, name);
    assert.equal(guarded.isPending(), true, name);
    finish(runs[0]);
    await first.catch(() => {});
    assert.equal(guarded.isPending(), false, name);
    guarded();
    await settle();
    assert.equal(runs.length, 2, name);
  }
});

test('the relay poll runs at start and every 8 s, never two at once', async () => {
  const answers = [];
  const page = await chatPage({
    handlers: {
      chat_fetch_relay_messages: () => {
        const d = deferred();
        answers.push(d);
        return d.promise;
      },
    },
  });
  const polls = () => page.commands.named('chat_fetch_relay_messages').length;
  assert.equal(polls(), 1);
  assert.equal(page.commands.named('pairing_own_public_hex').length, 1);
  // The first poll hangs: three ticks pass without a second one.
  await page.clock.advance(3 * 8000);
  assert.equal(polls(), 1);
  answers[0].resolve(0);
  await settle();
  await page.clock.advance(8000);
  assert.equal(polls(), 2);
  // A failed poll is logged and remembered, and the next tick polls again.
  answers[1].reject('relay fetch: io: connection refused');
  await settle();
  assert.equal(page.ctx._lastRelayErr, 'relay fetch: io: connection refused');
  assert.ok(page.warnings.some((w) => w.startsWith('[chat] fetch failed:')));
  await page.clock.advance(8000);
  assert.equal(polls(), 3);
  // Clicking the Chat tab reloads the peers but starts no second poll timer.
  await page.openChatTab();
  answers[2].resolve(0);
  await page.clock.advance(8000);
  assert.equal(polls(), 4);
});

test('a locked keyring shows one notice instead of a failed poll, and its button asks again', async () => {
  const { ctx } = await chatPage();
  const { keyringLocked } = ctx.uvoChatScreen;
  const cases = [
    ['relay fetch: keychain load: the keyring is locked', true],
    ["keychain load: the keyring's prompt was dismissed", true],
    ["keychain load: the keyring's prompt was not answered", true],
    ['relay fetch: io: connection refused', false],
    ['keychain load: Timeout was reached', false],
    [undefined, false],
  ];
  for (const [text, locked] of cases) assert.equal(keyringLocked(text), locked, String(text));

  let keyring = 'locked';
  const unlocks = [];
  const page = await chatPage({
    handlers: {
      chat_fetch_relay_messages: () =>
        keyring === 'locked' ? Promise.reject('relay fetch: keychain load: the keyring is locked') : 0,
      pairing_own_public_hex: () => {
        const d = deferred();
        unlocks.push(d);
        return d.promise;
      },
    },
  });
  const notice = () => page.$('keyring-notice');
  const polls = () => page.commands.named('chat_fetch_relay_messages').length;
  // The poll waits for the own key, whose prompt the user turns down.
  await page.clock.advance(3 * 8000);
  assert.equal(polls(), 0);
  unlocks[0].reject("keychain store: the keyring's prompt was dismissed");
  await settle();
  assert.equal(polls(), 1);
  assert.equal(notice().hidden, false);
  // Polls go on failing, the notice stays, and nothing is logged per poll.
  await page.clock.advance(3 * 8000);
  assert.equal(polls(), 4);
  assert.equal(notice().hidden, false);
  assert.equal(page.warnings.filter((w) => w.startsWith('[chat] fetch failed:')).length, 0);
  // The button asks for the own key; turned down again, the notice stays.
  const asked = () => page.commands.named('pairing_own_public_hex').length;
  page.$('keyring-unlock-btn').click();
  assert.equal(page.$('keyring-unlock-btn').disabled, true);
  assert.equal(asked(), 2);
  unlocks[1].reject("keychain load: the keyring's prompt was dismissed");
  await settle();
  assert.equal(notice().hidden, false);
  assert.equal(page.$('keyring-unlock-btn').disabled, false);
  // Answered, it hides the notice, polls at once and keeps the own key,
  // which a conversation's key needs.
  assert.equal(page.ctx.uvoSetPhraseForPeer(BOB, PHRASE), false);
  page.$('keyring-unlock-btn').click();
  keyring = 'open';
  unlocks[2].resolve(OWN);
  await settle();
  assert.equal(notice().hidden, true);
  assert.equal(polls(), 5);
  assert.equal(page.ctx.uvoSetPhraseForPeer(BOB, PHRASE), true);
  // Locked again, then past the keyring: a relay failure is the poll's own
  // error again, and the notice goes.
  keyring = 'locked';
  await page.clock.advance(8000);
  assert.equal(notice().hidden, false);
  page.handlers.chat_fetch_relay_messages = () => Promise.reject('relay fetch: io: connection refused');
  await page.clock.advance(8000);
  assert.equal(notice().hidden, true);
  assert.ok(page.warnings.some((w) => w.startsWith('[chat] fetch failed:')));
});

test('the conversation list: names as text, previews, badges and the tab badge', async () => {
  const page = await chatPage({
    peers: [
      { id: BOB, peer_name: PROBE, peer_device: 'd', trust: 'unverified' },
      { id: CAROL, peer_name: 'Carol & <b>co</b>', peer_device: 'd', trust: 'verified' },
    ],
    history: {
      [BOB]: [msg('incoming', 'hi'), msg('outgoing', PROBE)],
      [CAROL]: [],
    },
    unread: { [BOB]: 2, [CAROL]: 0, [OWN]: 7 },
  });
  // Nothing is listed before the first peer list, which comes after 5 s.
  assert.equal(page.doc.querySelector('.chat-peer-item'), null);
  await page.clock.advance(5000);
  const names = textsOf(page.$('chat-peer-list'), 'chat-peer-name');
  assert.deepEqual(names, [PROBE + ' \ud83d\udd12 locked', 'Carol & <b>co</b> \ud83d\udd12 locked']);
  assert.equal(page.$('preview-' + BOB).textContent, 'You: ' + PROBE.slice(0, 36) + '...');
  assert.equal(page.$('preview-' + CAROL).textContent, '');
  assert.deepEqual([page.$('badge-' + BOB).textContent, page.$('badge-' + BOB).style.display], ['2', 'inline-block']);
  assert.equal(page.$('badge-' + CAROL).style.display, 'none');
  // The unlisted conversation's 7 does not count.
  assert.deepEqual([page.$('chat-badge').textContent, page.$('chat-badge').style.display], ['2', 'inline-block']);
  assert.equal(page.$('chat-peer-list').querySelector('.chat-peers-header').textContent, 'Conversations');
});

test('the peer list is drawn again only when its answer changed', async () => {
  const page = await chatPage({ peers: [{ id: BOB, peer_name: 'Bob' }], unread: { [BOB]: 1 } });
  await page.openChatTab();
  const first = page.entry(BOB);
  // The same answer: the entry a click may be landing on stays, its badge
  // and preview still follow.
  page.world.unread = { [BOB]: 4 };
  page.world.history[BOB] = [msg('incoming', 'later')];
  await page.clock.advance(5000);
  assert.equal(page.entry(BOB), first);
  assert.equal(page.$('badge-' + BOB).textContent, '4');
  assert.equal(page.$('preview-' + BOB).textContent, 'later');
  // A phrase set from the pairing screen shows at the next turn.
  assert.ok(page.entry(BOB).textContent.includes('locked'));
  assert.equal(page.ctx.uvoSetPhraseForPeer(BOB, PHRASE), true);
  await page.clock.advance(5000);
  assert.ok(!page.entry(BOB).textContent.includes('locked'));
  // A renamed peer or a new one is drawn.
  for (const peers of [[{ id: BOB, peer_name: 'Bobby' }], [{ id: BOB, peer_name: 'Bobby' }, { id: CAROL, peer_name: 'Carol' }]]) {
    page.world.peers = peers;
    const before = page.entry(BOB);
    await page.clock.advance(5000);
    assert.notEqual(page.entry(BOB), before);
    assert.deepEqual(textsOf(page.$('chat-peer-list'), 'chat-peer-name').length, peers.length);
  }
});

test('no peers, or a failed list, shows the way to the Pair tab', async () => {
  for (const handler of [() => [], () => Promise.reject('peer store mutex poisoned: x')]) {
    const page = await chatPage({ handlers: { pairing_peers_list: handler }, unread: { [BOB]: 3 } });
    await page.openChatTab();
    const note = page.$('chat-peer-list').querySelector('.chat-peers-empty');
    assert.equal(note.textContent, 'No paired peers yet. Go to the Pair tab to add someone.');
    assert.equal(note.querySelector('strong').textContent, 'Pair');
    assert.equal(page.$('chat-badge').style.display, 'none');
  }
});

test('opening a locked conversation shows ciphertext, marks it read and never asks for the phrase', async () => {
  const page = await chatPage({ peers: [{ id: BOB, peer_name: 'Bob' }], unread: { [BOB]: 1 } });
  const sealed = page.seal('hello bob');
  page.world.history[BOB] = [
    msg('incoming', sealed, { timestamp: new Date(2024, 0, 2, 7, 5).getTime() }),
    msg('outgoing', 'not an envelope ' + PROBE, { status: 'sending' }),
    msg('outgoing', sealed, { status: 'sent' }),
    msg('outgoing', sealed, { status: 'failed' }),
  ];
  await page.openChatTab();
  page.entry(BOB).click();
  await settle();
  assert.ok(page.entry(BOB).classList.contains('active'));
  assert.equal(page.$('chat-thread-title').textContent, 'Bob');
  assert.equal(page.$('chat-thread-header').style.display, 'flex');
  assert.ok(page.$('chat-thread-empty').classList.contains('app-hidden'));
  assert.ok(page.$('chat-container').classList.contains('chat-mobile-threaded'));
  assert.deepEqual(page.commands.named('chat_mark_read').map((c) => c.args), [{ peerId: BOB }]);
  assert.equal(page.$('chat-lock-btn').textContent, 'Unlock');
  assert.equal(page.$('chat-lock-btn').getAttribute('data-locked'), 'true');
  assert.equal(page.$('chat-locked-notice').style.display, 'flex');
  assert.ok(!page.$('chat-input-bar').classList.contains('chat-input-bar-visible'));
  assert.ok(!page.$('chat-phrase-dialog').classList.contains('chat-phrase-visible'));

  const bubbles = page.$('chat-messages').querySelectorAll('.chat-msg');
  assert.deepEqual(bubbles.map((b) => b.className), ['chat-msg chat-msg-in', 'chat-msg chat-msg-out', 'chat-msg chat-msg-out', 'chat-msg chat-msg-out']);
  const ct = JSON.parse(sealed).ct;
  assert.deepEqual(textsOf(page.$('chat-messages'), 'chat-msg-cipher'), [ct, ct, ct]);
  assert.equal(bubbles[1].querySelector('.chat-msg-text').textContent, 'not an envelope ' + PROBE);
  assert.equal(bubbles[1].querySelector('.chat-msg-copy'), null);
  assert.equal(bubbles[0].querySelector('.chat-msg-copy').getAttribute('data-copy'), 'envelope');
  assert.equal(bubbles[0].querySelector('.chat-msg-time').textContent, '07:05');
  assert.deepEqual(textsOf(page.$('chat-messages'), 'chat-msg-status'), ['...', '\u2713', 'Failed']);

  // Send in a locked conversation only alerts.
  page.$('chat-input').value = 'hello?';
  page.$('chat-send-btn').click();
  await settle();
  assert.deepEqual(page.dialogs.shown, [{ kind: 'alert', text: 'This conversation is locked. Unlock it first with the shared phrase.' }]);
  assert.equal(page.commands.named('chat_send').length, 0);

  // Back closes the conversation.
  page.$('chat-thread-back').click();
  assert.ok(!page.$('chat-container').classList.contains('chat-mobile-threaded'));
  assert.equal(page.$('chat-thread-header').style.display, 'none');
  assert.ok(!page.$('chat-thread-empty').classList.contains('app-hidden'));
  assert.ok(!page.entry(BOB).classList.contains('active'));
});

test('unlock, read, send and lock again', async () => {
  const page = await chatPage({ peers: [{ id: BOB, peer_name: 'Bob <3' }] });
  const sealedHostile = page.seal(PROBE);
  page.world.history[BOB] = [msg('incoming', sealedHostile)];
  await page.openChatTab();
  page.entry(BOB).click();
  await settle();

  page.$('chat-unlock-btn').click();
  assert.ok(page.$('chat-phrase-dialog').classList.contains('chat-phrase-visible'));
  assert.equal(page.$('chat-phrase-title').textContent, 'Shared phrase with Bob <3');
  assert.equal(
    page.$('chat-phrase-hint').textContent,
    'Enter the shared phrase for chatting with Bob <3. The phrase is never saved \u2014 you re-enter it each time you unlock.'
  );
  await page.clock.advance(100);
  assert.equal(page.doc.activeElement, page.$('chat-phrase-input'));
  page.$('chat-phrase-input').value = '  ' + PHRASE + ' ';
  page.$('chat-phrase-input').dispatch('keydown', { key: 'Enter' });
  await settle();
  assert.ok(!page.$('chat-phrase-dialog').classList.contains('chat-phrase-visible'));
  assert.equal(page.$('chat-phrase-input').value, '');
  assert.equal(page.$('chat-lock-btn').textContent, 'Lock');
  assert.equal(page.$('chat-lock-btn').getAttribute('data-locked'), 'false');
  assert.equal(page.$('chat-locked-notice').style.display, 'none');
  assert.ok(page.$('chat-input-bar').classList.contains('chat-input-bar-visible'));
  assert.deepEqual(textsOf(page.$('chat-messages'), 'chat-msg-text'), [PROBE]);
  assert.equal(page.$('chat-peer-list').querySelector('.chat-peer-locked'), null);

  // Whitespace sends nothing; a message goes out sealed and trimmed.
  const input = page.$('chat-input');
  input.value = ' \n ';
  input.dispatch('keydown', { key: 'Enter' });
  assert.equal(page.commands.named('chat_send').length, 0);
  const answer = deferred();
  page.handlers.chat_send = () => answer.promise;
  input.value = ' hi bob ';
  const shiftEnter = input.dispatch('keydown', { key: 'Enter', shiftKey: true });
  assert.equal(shiftEnter.defaultPrevented, false);
  input.dispatch('keydown', { key: 'Enter' });
  assert.equal(input.value, '');
  assert.equal(page.$('chat-send-btn').disabled, true);
  const [sent] = page.commands.named('chat_send');
  assert.equal(sent.args.peerId, BOB);
  assert.deepEqual(Object.keys(JSON.parse(sent.args.text)), ['v', 'nonce', 'ct']);
  const key = page.ctx.uvoVault.deriveChatKey(PHRASE, OWN, BOB);
  assert.equal(page.ctx.uvoChatEnvelope.decryptMessage(JSON.parse(sent.args.text), key), 'hi bob');
  // A failed send still reloads and gives the button back.
  answer.reject('relay deliver: io: refused');
  await settle();
  assert.equal(page.$('chat-send-btn').disabled, false);
  assert.equal(page.doc.activeElement, input);

  page.$('chat-lock-btn').click();
  await settle();
  assert.equal(page.$('chat-lock-btn').textContent, 'Unlock');
  assert.deepEqual(textsOf(page.$('chat-messages'), 'chat-msg-cipher'), [JSON.parse(sealedHostile).ct]);
  assert.equal(page.ctx.uvoHasPhraseForPeer(BOB), false);
});

test('a wrong phrase shows every message as undecryptable', async () => {
  const page = await chatPage({ peers: [{ id: BOB, peer_name: 'Bob' }] });
  page.world.history[BOB] = [msg('incoming', page.seal('one')), msg('outgoing', page.seal('two'))];
  await page.openChatTab();
  page.entry(BOB).click();
  await settle();
  await page.unlock('another phrase');
  assert.deepEqual(textsOf(page.$('chat-messages'), 'chat-msg-text'), Array(2).fill(page.ctx.uvoChatEnvelope.CANT_DECRYPT));
});

test('Copy envelope hands over the portable form, which the Open panel reads', async () => {
  const page = await chatPage({ peers: [{ id: BOB, peer_name: 'Bob' }] });
  page.world.history[BOB] = [msg('incoming', page.seal('meet at six'))];
  await page.openChatTab();
  page.entry(BOB).click();
  await settle();
  const copy = page.$('chat-messages').querySelector('.chat-msg-copy');
  copy.click();
  await settle();
  // The host glue routes the engine's clipboard to the copy command.
  const [call] = page.commands.named('copy_to_clipboard');
  const portable = JSON.parse(call.args.text);
  assert.deepEqual(Object.keys(portable), ['schema', 'ids', 'nonce', 'ct', 'v']);
  assert.deepEqual(portable.ids, [BOB, OWN]);
  assert.equal(copy.textContent, 'Copied');
  await page.clock.advance(1199);
  assert.equal(copy.textContent, 'Copied');
  await page.clock.advance(1);
  assert.equal(copy.textContent, 'Copy envelope');
  const opened = page.ctx.uvoVault.tryDecryptChatEnvelope(call.args.text, PHRASE);
  assert.equal(opened.plaintext, 'meet at six');

  // When the clipboard refuses, a hidden text area is copied instead.
  page.handlers.copy_to_clipboard = () => Promise.reject('clipboard write failed: x');
  copy.click();
  await settle();
  assert.deepEqual(page.doc.copyCommands.map((c) => JSON.parse(c.text).ct), [portable.ct]);
  assert.equal(page.doc.querySelector('.chat-copy-buffer'), null);
  assert.equal(copy.textContent, 'Copied');
});

test('without the own key, unlocking does nothing and copying gives the stored text', async () => {
  const page = await chatPage({
    peers: [{ id: BOB, peer_name: 'Bob' }],
    handlers: { pairing_own_public_hex: () => new Promise(() => {}) },
  });
  const stored = page.seal('x');
  page.world.history[BOB] = [msg('incoming', stored)];
  await page.openChatTab();
  page.entry(BOB).click();
  await settle();
  await page.unlock(PHRASE);
  assert.equal(page.$('chat-lock-btn').textContent, 'Unlock');
  assert.equal(page.ctx.uvoSetPhraseForPeer(BOB, PHRASE), false);
  page.$('chat-messages').querySelector('.chat-msg-copy').click();
  await settle();
  assert.equal(page.commands.named('copy_to_clipboard')[0].args.text, stored);
});

test('the shared-phrase dialog answers the latest request, trimmed or null', async () => {
  const page = await chatPage();
  const cases = [
    ['chat-phrase-ok', '  our phrase  ', 'our phrase'],
    ['chat-phrase-ok', '   ', null],
    ['chat-phrase-cancel', 'typed', null],
  ];
  for (const [button, typed, answer] of cases) {
    const answers = [];
    page.ctx.uvoShowPhraseDialog('Bob & Co', (p) => answers.push(['first', p]));
    page.ctx.uvoShowPhraseDialog('Bob & Co', (p) => answers.push(['second', p]));
    assert.equal(page.$('chat-phrase-title').textContent, 'Shared phrase with Bob & Co');
    assert.match(page.$('chat-phrase-hint').textContent, /^Pick a secret phrase and both type it in\./);
    page.$('chat-phrase-input').value = typed;
    page.$(button).click();
    assert.deepEqual(answers, [['second', answer]], button + ' ' + typed);
  }
  assert.equal(page.ctx.uvoSetPhraseForPeer(BOB, PHRASE), true);
  assert.equal(page.ctx.uvoHasPhraseForPeer(BOB), true);
  assert.equal(page.ctx.uvoSetPhraseForPeer(BOB, ''), false);
});

test('entries take the focus and open on Enter and Space; the phrase dialog holds the focus', async () => {
  const page = await chatPage({ peers: [{ id: BOB, peer_name: 'Bob' }, { id: CAROL, peer_name: 'Carol' }] });
  await page.openChatTab();
  assert.deepEqual([BOB, CAROL].map((id) => [page.entry(id).tabIndex, page.entry(id).getAttribute('role')]),
    [[0, 'button'], [0, 'button']]);
  page.entry(BOB).dispatch('keydown', { key: 'a' });
  assert.equal(page.$('chat-thread-title').textContent, '');
  for (const [id, key, name] of [[BOB, 'Enter', 'Bob'], [CAROL, ' ', 'Carol']]) {
    page.entry(id).focus();
    const ev = page.entry(id).dispatch('keydown', { key });
    await settle();
    assert.equal(page.$('chat-thread-title').textContent, name);
    assert.ok(ev.defaultPrevented, 'Space would scroll the list');
    assert.equal(page.doc.activeElement, page.entry(id), 'the redrawn entry keeps the focus');
  }

  const unlock = page.$('chat-unlock-btn');
  unlock.focus();
  unlock.click();
  await page.clock.advance(100);
  const [input, cancel] = [page.$('chat-phrase-input'), page.$('chat-phrase-cancel')];
  assert.equal(page.doc.activeElement, input);
  // Tab past the last control and Shift+Tab before the first go round;
  // WebKitGTK names Shift+Tab's key "Unidentified", its code Tab.
  const keys = [
    [cancel, { key: 'Tab' }, input],
    [input, { key: 'Unidentified', code: 'Tab', shiftKey: true }, cancel],
    [input, { key: 'Tab', shiftKey: true }, cancel],
  ];
  for (const [from, key, to] of keys) {
    from.focus();
    assert.ok(from.dispatch('keydown', key).defaultPrevented);
    assert.equal(page.doc.activeElement, to, JSON.stringify(key));
  }
  input.focus();
  assert.equal(input.dispatch('keydown', { key: 'Tab' }).defaultPrevented, false, 'within it, Tab is left alone');
  input.value = PHRASE;
  page.doc.body.dispatch('keydown', { key: 'Escape' });
  assert.ok(!page.$('chat-phrase-dialog').classList.contains('chat-phrase-visible'));
  assert.equal(input.value, '');
  assert.equal(page.ctx.uvoHasPhraseForPeer(CAROL), false);
  assert.equal(page.doc.activeElement, unlock, 'the focus goes back');
  page.doc.body.dispatch('keydown', { key: 'Escape' });
  assert.equal(page.$('chat-thread-title').textContent, 'Carol', 'a closed dialog hears no keys');
});

test('a poll that recorded messages refreshes badges, previews and the open conversation', async () => {
  const page = await chatPage({ peers: [{ id: BOB, peer_name: 'Bob' }] });
  await page.openChatTab();
  page.entry(BOB).click();
  await page.clock.advance(5000);
  assert.equal(page.$('chat-messages').textContent, 'No messages yet. Say hello!');
  // Messages arrive; the peer list's next turn is at 10 s, the poll's at 8 s.
  page.world.history[BOB] = [msg('incoming', page.seal('new one'))];
  page.world.unread = { [BOB]: 1 };
  const bubbles = () => page.$('chat-messages').querySelectorAll('.chat-msg').length;
  for (const [count, shown] of [[0, false], [1, true]]) {
    page.handlers.chat_fetch_relay_messages = () => count;
    await page.clock.advance(count ? 8000 - page.clock.now : 7999 - page.clock.now);
    assert.equal(bubbles(), shown ? 1 : 0, 'count ' + count);
    assert.equal(page.$('chat-badge').style.display, shown ? 'inline-block' : 'none', 'count ' + count);
    assert.equal(page.$('preview-' + BOB).textContent !== '', shown, 'count ' + count);
  }
});

test('two history answers draw the same bubbles only when every field is the same', async () => {
  const page = await chatPage();
  const { sameHistory } = page.ctx.uvoChatScreen;
  const base = [msg('outgoing', 'a', { id: 'm1', timestamp: 5, status: 'sending' }), msg('incoming', 'b', { id: 'm2' })];
  const changed = (field, value) => [{ ...base[0], [field]: value }, base[1]];
  const cases = [
    ['the same', base.map((m) => ({ ...m })), true],
    ['one more', [...base, msg('incoming', 'c', { id: 'm3' })], false],
    ['one fewer', base.slice(1), false],
    ['another id', changed('id', 'm9'), false],
    ['another direction', changed('direction', 'incoming'), false],
    ['another text', changed('text', 'x'), false],
    ['another time', changed('timestamp', 6), false],
    ['another status', changed('status', 'sent'), false],
    ['not a list', null, false],
  ];
  for (const [name, other, same] of cases) {
    assert.equal(sameHistory(base, other), same, name);
    if (other) assert.equal(sameHistory(other, base), same, name + ', turned round');
  }
  assert.equal(sameHistory([], []), true);
  assert.equal(sameHistory([null, 'x'], [null, 'x']), true);
});

test('a poll redraws the open conversation only when its messages changed', async () => {
  const page = await chatPage({ peers: [{ id: BOB, peer_name: 'Bob' }, { id: CAROL, peer_name: 'Carol' }] });
  page.world.history[BOB] = [msg('outgoing', page.seal('hello'), { id: 'm1', status: 'sending' })];
  await page.openChatTab();
  page.entry(BOB).click();
  await page.unlock(PHRASE);
  const bubble = () => page.$('chat-messages').querySelector('.chat-msg');
  const first = bubble();
  assert.equal(first.textContent.endsWith('...'), true);
  page.handlers.chat_fetch_relay_messages = () => 1;
  // A message for another conversation: Bob's stays as drawn, Carol's preview changes.
  page.world.history[CAROL] = [msg('incoming', 'from carol', { id: 'c1' })];
  await page.clock.advance(8000 - page.clock.now);
  assert.equal(bubble(), first);
  assert.equal(page.$('preview-' + CAROL).textContent, 'from carol');
  // Bob's message is sent meanwhile: it is drawn again with its mark.
  page.world.history[BOB] = [{ ...page.world.history[BOB][0], status: 'sent' }];
  await page.clock.advance(8000);
  assert.notEqual(bubble(), first);
  assert.equal(bubble().querySelector('.chat-msg-status').textContent, '\u2713');
  assert.equal(bubble().querySelector('.chat-msg-text').textContent, 'hello');
  // Locking draws the same messages as ciphertext.
  page.$('chat-lock-btn').click();
  await settle();
  assert.equal(page.$('chat-messages').querySelectorAll('.chat-msg-text').length, 0);
  assert.equal(page.$('chat-messages').querySelectorAll('.chat-msg-cipher').length, 1);
});

test('without the shell the chat screen stays inert', async () => {
  const { loadPage } = require('./harness');
  const { FakeDocument } = require('./fake_dom');
  const doc = new FakeDocument();
  const ctx = await loadPage({ document: doc, scripts: ['sodium.js', 'chat.js', 'chat-ui.js'] });
  assert.equal(ctx.uvoShowPhraseDialog, undefined);
  assert.equal(typeof ctx.uvoChatEnvelope.encryptMessage, 'function');
});
