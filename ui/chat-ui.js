// The chat screen: conversations with paired devices, one open conversation,
// the shared-phrase dialog, and the sealing of every message in the page.
// The native side stores and carries only sealed texts; a conversation key
// lives in this page's memory from Unlock (or a pairing) until Lock or the
// page closes.
//
// Elements: #chat-peer-list (its .chat-peers-header is kept), #chat-messages,
//   #chat-container, #chat-thread-empty, #chat-thread-header,
//   #chat-thread-title, #chat-thread-back, #chat-lock-btn,
//   #chat-locked-notice, #chat-unlock-btn, #chat-input-bar, #chat-input,
//   #chat-send-btn, #chat-badge, #app-tab-chat; the shared-phrase dialog
//   #chat-phrase-dialog, #chat-phrase-title, #chat-phrase-hint,
//   #chat-phrase-input, #chat-phrase-ok, #chat-phrase-cancel; the notice
//   #keyring-notice with #keyring-unlock-btn. Built here:
//   .chat-peer-item entries holding #badge-<peer id> and #preview-<peer id>,
//   and .chat-msg bubbles.
// Commands: pairing_own_public_hex, pairing_peers_list,
//   chat_fetch_relay_messages, chat_unread_counts, chat_get_history,
//   chat_mark_read, chat_send.
// Window: defines uvoShowPhraseDialog, uvoSetPhraseForPeer and
//   uvoHasPhraseForPeer for the pairing screen, writes _lastRelayErr; the
//   message formats are window.uvoChatEnvelope, the screen's pure helpers
//   window.uvoChatScreen. Takes the page's shared helpers from
//   window.uvoPage (chat.js).
(function (root) {
  'use strict';

  // ---------------------------------------------------------------------
  // Message formats
  // ---------------------------------------------------------------------

  // The AEAD `open` under another name: the screen's own `open` opens a
  // conversation.
  const { NONCE_BYTES, lib, utf8, decodeUtf8, b64, unb64, seal, open: openSealed, sortedIdPair } = root.uvoPage;
  const { errorText, shellInvoker, actsAsButton, modalFocus, canTakeFocus } = root.uvoPage;
  const CANT_DECRYPT = "[can't decrypt \u2014 wrong phrase or different device]";

  // The conversation key for a phrase, this device's id and the peer's id.
  // The derivation itself lives in chat.js, whose Open panel needs it too.
  function deriveKey(phrase, ownHex, peerHex) {
    if (!ownHex) throw new Error('own public key not loaded yet');
    return root.uvoVault.deriveChatKey(phrase, ownHex, peerHex);
  }

  function encryptMessage(text, key) {
    const nonce = lib().randombytes_buf(NONCE_BYTES);
    const bytes = utf8(text);
    try {
      return { nonce: b64(nonce), ct: b64(seal(bytes, null, nonce, key)) };
    } finally {
      lib().memzero(bytes);
    }
  }

  function decryptMessage(envelope, key) {
    let plain = null;
    try {
      const nonce = unb64(envelope.nonce);
      const ct = unb64(envelope.ct);
      plain = openSealed(ct, null, nonce, key);
      return decodeUtf8(plain);
    } catch (_) {
      return CANT_DECRYPT;
    } finally {
      if (plain) lib().memzero(plain);
    }
  }

  // The text stored and relayed for one chat message.
  function chatEnvelopeText(sealed) {
    return JSON.stringify({ v: 1, nonce: sealed.nonce, ct: sealed.ct });
  }

  // The envelope's fields when a stored text is a ChatEnvelope, else null.
  function parseChatEnvelope(text) {
    if (typeof text !== 'string' || text[0] !== '{') return null;
    let env;
    try {
      env = JSON.parse(text);
    } catch (_) {
      return null;
    }
    if (typeof env !== 'object' || env === null || env.v !== 1) return null;
    if (!env.nonce || !env.ct) return null;
    return { nonce: env.nonce, ct: env.ct };
  }

  function portableChatEnvelope(sealed, idA, idB) {
    return JSON.stringify({
      schema: root.uvoVault.CHAT_ENVELOPE_SCHEMA,
      ids: sortedIdPair(idA, idB),
      nonce: sealed.nonce,
      ct: sealed.ct,
      v: 1,
    });
  }

  Object.defineProperty(root, 'uvoChatEnvelope', {
    value: Object.freeze({
      CANT_DECRYPT,
      deriveKey,
      encryptMessage,
      decryptMessage,
      chatEnvelopeText,
      parseChatEnvelope,
      portableChatEnvelope,
    }),
  });

  // ---------------------------------------------------------------------
  // What the screen shows, without a document
  // ---------------------------------------------------------------------

  const TIMINGS = Object.freeze({
    PEER_LIST_MS: 5000,
    RELAY_POLL_MS: 8000,
    PHRASE_FOCUS_MS: 100,
    COPIED_MS: 1200,
  });
  const PREVIEW_CHARS = 36;

  // The conversation list's line for the last message: never plaintext.
  function previewLine(message) {
    if (!message) return '';
    const text = typeof message.text === 'string' ? message.text : '';
    const env = parseChatEnvelope(text);
    // Whole code points, so a cut never splits a character in two.
    const snippet = Array.from(env ? String(env.ct) : text).slice(0, PREVIEW_CHARS);
    return (
      (message.direction === 'outgoing' ? 'You: ' : '') +
      snippet.join('') +
      (snippet.length === PREVIEW_CHARS ? '...' : '')
    );
  }

  function unreadOf(counts, peerId) {
    const n = counts && Object.prototype.hasOwnProperty.call(counts, peerId) ? counts[peerId] : 0;
    return Number.isFinite(n) && n > 0 ? n : 0;
  }

  // The tab badge: unread messages of the listed peers only, each once.
  function unreadTotal(counts, peers) {
    const ids = new Set((peers || []).map((p) => p && p.id));
    let total = 0;
    for (const id of ids) total += unreadOf(counts, id);
    return total;
  }

  function clockTime(millis) {
    const at = new Date(Number(millis));
    if (Number.isNaN(at.getTime())) return '';
    const two = (n) => String(n).padStart(2, '0');
    return two(at.getHours()) + ':' + two(at.getMinutes());
  }

  const STATUS_MARKS = Object.freeze({ sending: '...', sent: '\u2713', failed: 'Failed' });

  function statusMark(message) {
    if (!message || message.direction !== 'outgoing') return '';
    return Object.prototype.hasOwnProperty.call(STATUS_MARKS, message.status)
      ? STATUS_MARKS[message.status]
      : '';
  }

  // A relay exchange has no time limit of its own, so a tick of the poll
  // starts nothing while the previous one is still waiting: two polls at once
  // would fetch the same unacknowledged envelopes and record them twice.
  function singleFlight(run) {
    let pending = null;
    const guarded = function () {
      if (pending) return pending;
      pending = Promise.resolve()
        .then(run)
        .finally(() => {
          pending = null;
        });
      return pending;
    };
    guarded.isPending = () => pending !== null;
    return guarded;
  }

  const HISTORY_FIELDS = ['id', 'direction', 'text', 'timestamp', 'status'];

  // Whether two history answers draw the same bubbles.
  function sameHistory(a, b) {
    if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
    return a.every((m, i) => {
      const n = b[i];
      if (!m || !n || typeof m !== 'object' || typeof n !== 'object') return m === n;
      return HISTORY_FIELDS.every((field) => m[field] === n[field]);
    });
  }

  // Whether a failure says that the keyring is locked or that its prompt went
  // unanswered: the poll then waits for the user rather than showing an error.
  function keyringLocked(text) {
    const t = String(text ?? '');
    return t.includes('the keyring is locked') || t.includes("the keyring's prompt was");
  }

  Object.defineProperty(root, 'uvoChatScreen', {
    value: Object.freeze({
      TIMINGS,
      PREVIEW_CHARS,
      previewLine,
      unreadTotal,
      clockTime,
      statusMark,
      singleFlight,
      sameHistory,
      keyringLocked,
    }),
  });

  // ---------------------------------------------------------------------
  // The screen: one function per section (keys, conversation list, message
  // bubbles, open conversation, shared-phrase dialog, relay poll), sharing
  // one context; a section reaches another through it, by name.
  // ---------------------------------------------------------------------

  const LOCKED_ALERT = 'This conversation is locked. Unlock it first with the shared phrase.';
  const PAIRING_HINT =
    'Pick a secret phrase and both type it in. It encrypts every message between you two. ' +
    'The phrase never leaves your devices \u2014 agree on it in person right now.';

  function unlockHint(name) {
    return (
      'Enter the shared phrase for chatting with ' + name + '. ' +
      'The phrase is never saved \u2014 you re-enter it each time you unlock.'
    );
  }

  const ELEMENT_IDS = [
    'chat-peer-list', 'chat-messages', 'chat-container', 'chat-thread-empty', 'chat-thread-header',
    'chat-thread-title', 'chat-thread-back', 'chat-lock-btn', 'chat-locked-notice',
    'chat-unlock-btn', 'chat-input-bar', 'chat-input', 'chat-send-btn', 'chat-badge',
    'app-tab-chat', 'chat-phrase-dialog', 'chat-phrase-title', 'chat-phrase-hint',
    'chat-phrase-input', 'chat-phrase-ok', 'chat-phrase-cancel', 'keyring-notice',
    'keyring-unlock-btn',
  ];

  // The screen's context, or null without the elements it draws into.
  function chatContext(win, invoke) {
    const chat = root.uvoPage.screenContext(win, invoke, ELEMENT_IDS);
    if (!chat.els['chat-peer-list'] || !chat.els['chat-messages']) return null;
    return {
      ...chat,
      state: {
        phraseKeys: new Map(),
        ownHex: '',
        peers: [],
        active: null,
        pendingPhraseAnswer: null,
        // Last answers, so that a redrawn list keeps its lines and badges.
        unread: {},
        previews: new Map(),
        // What the drawn conversation list shows, as listView() gives it.
        drawnPeerList: null,
        // What the message list shows: { peerId, key, messages }, or null.
        drawn: null,
      },
      timers: { peerList: null, relayPoll: null, phraseFocus: null },
      setShown(node, shown, display) {
        if (node) node.style.display = shown ? display : 'none';
      },
    };
  }

  // The conversation keys, held in this page's memory only.
  function conversationKeys(chat) {
    const { state } = chat;
    function set(peerId, phrase) {
      if (!phrase) return false;
      let key;
      try {
        key = deriveKey(String(phrase), state.ownHex, String(peerId));
      } catch (_) {
        return false;
      }
      const old = state.phraseKeys.get(peerId);
      if (old) lib().memzero(old);
      state.phraseKeys.set(peerId, key);
      return true;
    }
    function wipe(peerId) {
      const key = state.phraseKeys.get(peerId);
      if (key) lib().memzero(key);
      state.phraseKeys.delete(peerId);
    }
    return {
      set,
      wipe,
      has: (peerId) => state.phraseKeys.has(peerId),
      get: (peerId) => state.phraseKeys.get(peerId) || null,
    };
  }

  // The list of conversations, with their previews and unread badges.
  function conversationList(chat) {
    const { doc, invoke, els, state } = chat;
    const { make } = chat.tools;

    function emptyPeersNote() {
      const note = make('div', 'chat-peers-empty', 'No paired peers yet. Go to the ');
      note.appendChild(make('strong', '', 'Pair'));
      note.appendChild(doc.createTextNode(' tab to add someone.'));
      return note;
    }

    function setBadge(node, count) {
      if (!node) return;
      node.textContent = String(count);
      chat.setShown(node, count > 0, 'inline-block');
    }

    function peerEntry(peer) {
      const id = peer.id;
      const item = make('div', 'chat-peer-item');
      item.setAttribute('data-peer-id', id);
      if (state.active && state.active.id === id) item.classList.add('active');
      const name = make('div', 'chat-peer-name', String(peer.peer_name ?? ''));
      if (!chat.keys.has(id)) {
        name.appendChild(doc.createTextNode(' '));
        name.appendChild(make('span', 'chat-peer-locked', '\ud83d\udd12 locked'));
      }
      const badge = make('span', 'chat-peer-badge');
      badge.id = 'badge-' + id;
      const preview = make('div', 'chat-peer-preview', state.previews.get(id) || '');
      preview.id = 'preview-' + id;
      item.appendChild(name);
      item.appendChild(badge);
      item.appendChild(preview);
      setBadge(badge, unreadOf(state.unread, id));
      actsAsButton(item, () => chat.thread.open(id, String(peer.peer_name ?? '')));
      return item;
    }

    function entryOf(peerId) {
      const list = els['chat-peer-list'];
      return Array.from(list.children).find((node) => node.getAttribute('data-peer-id') === peerId) || null;
    }

    // The peer id of the entry that has the focus, or null.
    function focusedEntry() {
      const focused = doc.activeElement;
      const list = els['chat-peer-list'];
      return focused && focused.parentNode === list ? focused.getAttribute('data-peer-id') : null;
    }

    // Everything an entry is drawn from but its badge and preview, which
    // are brought up to date in place.
    function listView() {
      const unlocked = state.peers.filter((peer) => chat.keys.has(peer.id)).map((peer) => peer.id);
      return JSON.stringify([state.peers, state.active && state.active.id, unlocked]);
    }

    // A redraw keeps the focus on the entry that had it, so that a keyboard
    // user who opens a conversation can go on from there.
    function render() {
      state.drawnPeerList = listView();
      const list = els['chat-peer-list'];
      const focused = focusedEntry();
      for (const child of Array.from(list.children)) {
        if (!child.classList.contains('chat-peers-header')) list.removeChild(child);
      }
      if (!state.peers.length) {
        list.appendChild(emptyPeersNote());
        return;
      }
      for (const peer of state.peers) list.appendChild(peerEntry(peer));
      const again = focused === null ? null : entryOf(focused);
      if (again) again.focus();
      updatePreviews();
    }

    function updatePreviews() {
      return Promise.all(state.peers.map((peer) => {
        const id = peer.id;
        return invoke('chat_get_history', { peerId: id }).then(
          (messages) => {
            const last = Array.isArray(messages) && messages.length ? messages[messages.length - 1] : null;
            const line = previewLine(last);
            state.previews.set(id, line);
            const node = doc.getElementById('preview-' + id);
            if (node) node.textContent = line;
          },
          () => {}
        );
      }));
    }

    function updateBadges() {
      return invoke('chat_unread_counts').then(
        (counts) => {
          state.unread = counts && typeof counts === 'object' ? counts : {};
          for (const peer of state.peers) setBadge(doc.getElementById('badge-' + peer.id), unreadOf(state.unread, peer.id));
          setBadge(els['chat-badge'], unreadTotal(state.unread, state.peers));
        },
        () => {}
      );
    }

    function load() {
      return invoke('pairing_peers_list')
        .then(
          (list) => (Array.isArray(list) ? list : []),
          () => []
        )
        .then((list) => {
          state.peers = list.filter((p) => p && typeof p.id === 'string');
          // The list is drawn again only when what it shows changed, so that
          // a click on an entry is never lost to a redraw in the middle of it.
          if (listView() === state.drawnPeerList) updatePreviews();
          else render();
          updateBadges();
        });
    }

    return { render, updatePreviews, updateBadges, load, entryOf, focusedEntry };
  }

  // One message as a bubble: plaintext with a key, else its ciphertext and
  // a button that copies the portable envelope.
  function messageBubbles(chat) {
    const { win, doc, state } = chat;
    const { make } = chat.tools;

    function copyThroughTextArea(text) {
      const area = make('textarea', 'chat-copy-buffer');
      area.value = text;
      area.setAttribute('readonly', '');
      doc.body.appendChild(area);
      area.select();
      try {
        if (!doc.execCommand('copy')) throw new Error('copy refused');
      } finally {
        area.remove();
      }
    }

    function copyText(text) {
      const clipboard = win.navigator && win.navigator.clipboard;
      const viaEngine =
        clipboard && typeof clipboard.writeText === 'function'
          ? Promise.resolve().then(() => clipboard.writeText(text))
          : Promise.reject(new Error('no clipboard'));
      return viaEngine.catch(() => copyThroughTextArea(text));
    }

    function copyButton(storedText, env, peerId) {
      const button = make('button', 'chat-msg-copy', 'Copy envelope');
      button.type = 'button';
      button.setAttribute('data-copy', 'envelope');
      button.addEventListener('click', () => {
        const text = state.ownHex ? portableChatEnvelope(env, state.ownHex, peerId) : storedText;
        copyText(text).then(
          () => {
            button.textContent = 'Copied';
            win.setTimeout(() => {
              button.textContent = 'Copy envelope';
            }, TIMINGS.COPIED_MS);
          },
          (err) => console.warn('[chat] copy failed:', err)
        );
      });
      return button;
    }

    function bubble(message, key, peerId) {
      const outgoing = message.direction === 'outgoing';
      const node = make('div', 'chat-msg ' + (outgoing ? 'chat-msg-out' : 'chat-msg-in'));
      const text = typeof message.text === 'string' ? message.text : String(message.text ?? '');
      const env = parseChatEnvelope(text);
      if (env && key) {
        node.appendChild(make('div', 'chat-msg-text', decryptMessage(env, key)));
      } else if (env) {
        node.appendChild(make('div', 'chat-msg-cipher', String(env.ct)));
        node.appendChild(copyButton(text, env, peerId));
      } else {
        node.appendChild(make('div', 'chat-msg-text', text));
      }
      const meta = make('div', 'chat-msg-time', clockTime(message.timestamp));
      const mark = statusMark(message);
      if (mark) {
        meta.appendChild(doc.createTextNode(' '));
        meta.appendChild(make('span', 'chat-msg-status', mark));
      }
      node.appendChild(meta);
      return node;
    }

    return { bubble };
  }

  // The open conversation: its messages, its lock state, and sending.
  function openConversation(chat) {
    const { win, invoke, els, on, state } = chat;
    const { make, clear } = chat.tools;

    function render(messages, peerId) {
      const list = els['chat-messages'];
      const key = chat.keys.get(peerId);
      const drawn = state.drawn;
      // A poll reloads the open conversation whichever one got the message:
      // the same messages under the same key are drawn already.
      if (drawn && drawn.peerId === peerId && drawn.key === key && sameHistory(drawn.messages, messages)) {
        if (messages.length) list.scrollTop = list.scrollHeight;
        return;
      }
      state.drawn = { peerId, key, messages };
      clear(list);
      if (!messages.length) {
        list.appendChild(make('div', 'chat-messages-empty', 'No messages yet. Say hello!'));
        return;
      }
      for (const message of messages) {
        if (message && typeof message === 'object') list.appendChild(chat.bubbles.bubble(message, key, peerId));
      }
      list.scrollTop = list.scrollHeight;
    }

    function load() {
      const asked = state.active;
      if (!asked) return Promise.resolve();
      return invoke('chat_get_history', { peerId: asked.id })
        .then(
          (messages) => (Array.isArray(messages) ? messages : []),
          () => []
        )
        .then((messages) => {
          // An answer for a conversation that was closed meanwhile is dropped.
          if (state.active && state.active.id === asked.id) render(messages, asked.id);
        });
    }

    function applyLockState() {
      const held = !!state.active && chat.keys.has(state.active.id);
      const lock = els['chat-lock-btn'];
      if (lock) {
        lock.textContent = held ? 'Lock' : 'Unlock';
        lock.setAttribute('data-locked', held ? 'false' : 'true');
      }
      chat.setShown(els['chat-locked-notice'], !held, 'flex');
      if (els['chat-input-bar']) els['chat-input-bar'].classList.toggle('chat-input-bar-visible', held);
    }

    function open(id, name) {
      const fromEntry = chat.list.focusedEntry() !== null;
      state.active = { id, name };
      if (els['chat-thread-empty']) els['chat-thread-empty'].classList.add('app-hidden');
      chat.setShown(els['chat-thread-header'], true, 'flex');
      if (els['chat-thread-title']) els['chat-thread-title'].textContent = name;
      if (els['chat-container']) els['chat-container'].classList.add('chat-mobile-threaded');
      applyLockState();
      load();
      // The badges are refreshed at once and again once the marks are stored,
      // so that the opened conversation's count does not linger.
      invoke('chat_mark_read', { peerId: id }).then(chat.list.updateBadges, () => {});
      chat.list.updateBadges();
      chat.list.render();
      // The narrow layout shows the thread in place of the list: the focus
      // goes along, to its first control.
      const back = els['chat-thread-back'];
      if (fromEntry && !canTakeFocus(chat.list.entryOf(id)) && canTakeFocus(back)) back.focus();
    }

    function close() {
      const closed = state.active;
      const fromBack = chat.doc.activeElement === els['chat-thread-back'];
      state.active = null;
      if (els['chat-container']) els['chat-container'].classList.remove('chat-mobile-threaded');
      chat.setShown(els['chat-thread-header'], false);
      chat.setShown(els['chat-locked-notice'], false);
      if (els['chat-input-bar']) els['chat-input-bar'].classList.remove('chat-input-bar-visible');
      clear(els['chat-messages']);
      state.drawn = null;
      if (els['chat-thread-empty']) els['chat-thread-empty'].classList.remove('app-hidden');
      chat.list.render();
      const entry = closed && chat.list.entryOf(closed.id);
      if (fromBack && canTakeFocus(entry)) entry.focus();
    }

    function unlock() {
      const asked = state.active;
      if (!asked) return;
      // The notice's Unlock goes once the conversation is unlocked; the
      // focus then moves on to the message box.
      chat.dialog.show(asked.name, unlockHint(asked.name), (phrase) => {
        if (!phrase || !chat.keys.set(asked.id, phrase)) return;
        if (state.active && state.active.id === asked.id) {
          applyLockState();
          load();
        }
        chat.list.render();
      }, els['chat-input']);
    }

    function lock(peerId) {
      chat.keys.wipe(peerId);
      applyLockState();
      load();
      chat.list.render();
    }

    function onLockButton() {
      if (!state.active) return;
      if (chat.keys.has(state.active.id)) lock(state.active.id);
      else unlock();
    }

    function send() {
      const asked = state.active;
      const input = els['chat-input'];
      const button = els['chat-send-btn'];
      if (!asked || !input) return;
      const text = input.value.trim();
      if (!text) return;
      const key = chat.keys.get(asked.id);
      if (!key) {
        win.alert(LOCKED_ALERT);
        return;
      }
      let envelope;
      try {
        envelope = chatEnvelopeText(encryptMessage(text, key));
      } catch (err) {
        console.warn('[chat] seal failed:', err);
        return;
      }
      input.value = '';
      if (button) button.disabled = true;
      invoke('chat_send', { peerId: asked.id, text: envelope })
        .catch(() => {})
        .then(() => {
          load();
          chat.list.updatePreviews();
          if (button) button.disabled = false;
          input.focus();
        });
    }

    function wire() {
      on('chat-send-btn', 'click', send);
      on('chat-input', 'keydown', (ev) => {
        if (ev.key !== 'Enter' || ev.shiftKey || ev.isComposing) return;
        ev.preventDefault();
        send();
      });
      on('chat-lock-btn', 'click', onLockButton);
      on('chat-unlock-btn', 'click', unlock);
      on('chat-thread-back', 'click', close);
    }

    return { open, load, wire };
  }

  // The shared-phrase dialog: the answer goes to the most recent request.
  // While it shows, it keeps the focus; Escape cancels it.
  function phraseDialog(chat) {
    const { win, els, on, state, timers } = chat;
    const trap = els['chat-phrase-dialog'] ? modalFocus(els['chat-phrase-dialog'], () => answer(false)) : null;
    let focusAfter = null;

    // `after` takes the focus when the dialog closes and the control that
    // had it is gone meanwhile.
    function show(name, hint, callback, after = null) {
      if (!els['chat-phrase-dialog']) {
        callback(null);
        return;
      }
      focusAfter = after;
      if (els['chat-phrase-title']) els['chat-phrase-title'].textContent = 'Shared phrase with ' + name;
      if (els['chat-phrase-hint']) els['chat-phrase-hint'].textContent = hint;
      if (els['chat-phrase-input']) els['chat-phrase-input'].value = '';
      els['chat-phrase-dialog'].classList.add('chat-phrase-visible');
      trap.open();
      state.pendingPhraseAnswer = callback;
      win.clearTimeout(timers.phraseFocus);
      timers.phraseFocus = win.setTimeout(() => {
        if (els['chat-phrase-input']) els['chat-phrase-input'].focus();
      }, TIMINGS.PHRASE_FOCUS_MS);
    }

    function answer(accepted) {
      const input = els['chat-phrase-input'];
      const phrase = accepted && input ? input.value.trim() : '';
      // The phrase does not stay behind in the hidden field.
      if (input) input.value = '';
      els['chat-phrase-dialog'].classList.remove('chat-phrase-visible');
      win.clearTimeout(timers.phraseFocus);
      const pending = state.pendingPhraseAnswer;
      state.pendingPhraseAnswer = null;
      if (typeof pending === 'function') pending(phrase || null);
      // After the answer is taken, which may hide the control that opened it.
      trap.close(focusAfter);
      focusAfter = null;
    }

    function wire() {
      on('chat-phrase-ok', 'click', () => answer(true));
      on('chat-phrase-cancel', 'click', () => answer(false));
      on('chat-phrase-input', 'keydown', (ev) => {
        if (ev.key !== 'Enter' || ev.isComposing) return;
        ev.preventDefault();
        answer(true);
      });
    }

    return { show, wire };
  }

  // The relay poll for chat messages, started once. The native side asks the
  // keyring no more for the poll once the user turned its prompt down; the
  // notice's button is the user's way to be asked again.
  function relayPoll(chat) {
    const { win, invoke, timers, els } = chat;

    function showNotice(shown) {
      const notice = els['keyring-notice'];
      if (!notice) return;
      if (shown) notice.removeAttribute('hidden');
      else notice.setAttribute('hidden', '');
    }

    function fetchNewMessages() {
      return invoke('chat_fetch_relay_messages').then(
        (count) => {
          showNotice(false);
          if (!(Number(count) > 0)) return undefined;
          // The open conversation first: the page draws it while the native
          // side still answers for the previews.
          return Promise.all([chat.thread.load(), chat.list.updateBadges(), chat.list.updatePreviews()]);
        },
        (err) => {
          const text = errorText(err);
          win._lastRelayErr = text;
          // Any other failure came after the keyring answered.
          const locked = keyringLocked(text);
          showNotice(locked);
          if (!locked) console.warn('[chat] fetch failed:', err);
        }
      );
    }

    const poll = singleFlight(fetchNewMessages);

    // The own key asks the keyring as the user's own action would.
    function unlock() {
      const button = els['keyring-unlock-btn'];
      if (button) button.disabled = true;
      invoke('pairing_own_public_hex')
        .then(
          (hex) => {
            if (!chat.state.ownHex && typeof hex === 'string') chat.state.ownHex = hex.toLowerCase();
            showNotice(false);
            poll();
          },
          (err) => console.warn('[chat] keyring still locked:', err)
        )
        .finally(() => {
          if (button) button.disabled = false;
        });
    }

    function start() {
      if (timers.relayPoll !== null) return;
      poll();
      timers.relayPoll = win.setInterval(poll, TIMINGS.RELAY_POLL_MS);
    }

    return { start, unlock };
  }

  // The window functions that the pairing screen calls after a pairing.
  function defineGlobals(chat) {
    const { win } = chat;
    win.uvoShowPhraseDialog = (peerName, callback) =>
      chat.dialog.show(String(peerName ?? ''), PAIRING_HINT, (phrase) => {
        if (typeof callback === 'function') callback(phrase);
      });
    win.uvoSetPhraseForPeer = (peerId, phrase) => chat.keys.set(peerId, phrase);
    win.uvoHasPhraseForPeer = (peerId) => chat.keys.has(peerId);
  }

  function startChatScreen(win) {
    const invoke = shellInvoker(win.__UVO__);
    if (!win.document || !invoke) return;
    const chat = chatContext(win, invoke);
    if (!chat) return;
    chat.keys = conversationKeys(chat);
    chat.list = conversationList(chat);
    chat.bubbles = messageBubbles(chat);
    chat.thread = openConversation(chat);
    chat.dialog = phraseDialog(chat);
    chat.poll = relayPoll(chat);

    // The poll starts once the own key has answered: so the keyring's first
    // prompt is the own key's, and a user who turns it down is not asked
    // again by the poll.
    invoke('pairing_own_public_hex')
      .then(
        (hex) => {
          chat.state.ownHex = typeof hex === 'string' ? hex.toLowerCase() : '';
        },
        (err) => console.warn('[chat-ui] Could not load own pk hex:', err)
      )
      .finally(chat.poll.start);
    chat.dialog.wire();
    defineGlobals(chat);
    chat.thread.wire();
    chat.on('keyring-unlock-btn', 'click', chat.poll.unlock);
    chat.on('app-tab-chat', 'click', () => {
      chat.list.load();
      chat.poll.start();
    });
    chat.timers.peerList = win.setInterval(chat.list.load, TIMINGS.PEER_LIST_MS);
  }

  if (typeof root.document !== 'undefined') startChatScreen(root);
})(this);
