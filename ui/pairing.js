// The Pair panel and the identity backup screen: showing an invite as a QR
// code and waiting for the other device, reading an invite from the camera
// or the paste box, sending the vault just locked to a paired device
// (directly, else through the relay, optionally under a seal phrase),
// forgetting a device, the relay inbox, and the identity-at-risk banner with
// the backup export and import.
//
// Every text that came from a command or a peer reaches the document as
// text; the one markup inserted is the QR code's SVG, which our own native
// code draws.
//
// Elements (pairing): #app-tab-pair, #pair-show-name, #pair-show-device,
//   #pair-show-btn, #pair-qr-box, #pair-qr-svg, #pair-qr-text,
//   #pair-qr-status, #pair-scan-btn, #pair-scan-video, #pair-scan-paste,
//   #pair-scan-paste-btn, #pair-scan-preview, #pair-scan-accept-btn,
//   #pair-scan-result, #pair-scan-status, #vault-encrypt-result,
//   #vault-encrypt-result-json, #vault-send-peer-btn, #vault-send-peer-modal,
//   #vault-send-peer-list, #vault-send-peer-cancel, #pair-send-seal-check,
//   #pair-relay-inbox-btn, #pair-relay-inbox-list, #vault-decrypt-input,
//   #app-panel-pair and the tab [data-app-tab="open"].
// Elements (backup): #identity-risk-banner, #identity-risk-peer-count,
//   #identity-risk-banner-cta, #identity-risk-banner-dismiss,
//   #identity-backup-section, #identity-backup-status-text,
//   #backup-export-btn, #backup-import-btn, #backup-export-panel,
//   #backup-export-passphrase, #backup-export-passphrase-confirm,
//   #backup-export-go-btn, #backup-export-cancel-btn, #backup-export-status,
//   #backup-import-panel, #backup-import-pick-btn, #backup-import-filename,
//   #backup-import-passphrase, #backup-import-go-btn,
//   #backup-import-cancel-btn, #backup-import-status, #app-tab-pair.
// Commands: pairing_peers_list, pairing_show_qr, pairing_safety_number,
//   pairing_preview_invite, pairing_accept_invite, pairing_unpair,
//   seal_vault_cmd, pairing_send_vault, relay_send_to_peer,
//   relay_fetch_inbox, relay_ack_envelopes, is_sealed_cmd, unseal_vault_cmd;
//   identity_backup_status, export_identity_backup, import_identity_backup,
//   save_vault_file, pick_vault_file; pairing_peers_list again before a
//   restore. Event: "pairing://complete".
// Window: calls uvoShowPhraseDialog and uvoSetPhraseForPeer (chat screen)
//   and jsQR; takes the page's shared helpers from window.uvoPage (chat.js);
//   the screen's pure helpers are window.uvoPairingScreen.
(function (root) {
  'use strict';

  const { utf8, setStatus, shellInvoker, screenContext, shortenQuoted, actsAsButton, modalFocus } =
    root.uvoPage;

  const TIMINGS = Object.freeze({
    SHOW_QR_POLL_MS: 2000,
    SHOW_QR_POLL_LIMIT: 150,
    PHRASE_DIALOG_DELAY_MS: 400,
    BACKUP_STATUS_AT_LOAD_MS: 500,
    BACKUP_STATUS_AFTER_TAB_MS: 120,
    BACKUP_SCROLL_DELAY_MS: 50,
    EXPORT_WATCHDOG_MS: 6000,
  });
  // The Show-QR wait of the next run: the app waits 150 polls of 2 s, and a
  // window test shortens it to see a wait end.
  const showQrWait = Object.seal({ pollMs: TIMINGS.SHOW_QR_POLL_MS, polls: TIMINGS.SHOW_QR_POLL_LIMIT });
  const PAIRING_COMPLETE_EVENT = 'pairing://complete';
  const RISK_DISMISS_KEY = 'uvo_identity_risk_banner_dismissed_this_session';
  const MIN_BACKUP_PASSPHRASE = 12;
  const INBOX_SENDER_CHARS = 16;
  const FINGERPRINT_CHARS = 16;
  const RESTORE_NAMED_PEERS = 5;

  // ---------------------------------------------------------------------
  // What the screens show, without a document
  // ---------------------------------------------------------------------

  // Both screens show "unknown" for a failure that carries no text.
  function errorText(err) {
    if (err === undefined || err === null) return 'unknown';
    return root.uvoPage.errorText(err) || 'unknown';
  }

  // A camera failure names its kind too ("NotAllowedError: ...").
  function cameraErrorText(err) {
    if (err && typeof err.name === 'string' && err.name && typeof err.message === 'string') {
      return err.name + ': ' + err.message;
    }
    return errorText(err);
  }

  function utcDate(now) {
    return now.toISOString().slice(0, 10);
  }

  // One tick of the Show-QR wait: the counter after the tick decides.
  function showQrTick(counter, limit = TIMINGS.SHOW_QR_POLL_LIMIT) {
    return counter > limit ? 'timeout' : 'poll';
  }

  function peerIds(list) {
    return new Set((Array.isArray(list) ? list : []).map((p) => p && p.id));
  }

  function firstNewPeer(list, before) {
    for (const peer of Array.isArray(list) ? list : []) {
      if (peer && typeof peer.id === 'string' && !before.has(peer.id)) return peer;
    }
    return null;
  }

  function showQrPairedText(name, safetyNumber) {
    return [
      'Paired with ' + name + '!',
      '',
      'Safety number:',
      safetyNumber,
      '',
      'Compare this number with ' + name + ' in person.',
      'If it matches, set your shared chat phrase next.',
    ].join('\n');
  }

  function backupTime(iso) {
    return String(iso ?? '').replace('T', ' ').slice(0, 19);
  }

  // The banner and the status line for one BackupStatus answer.
  function backupStatusView(status, dismissed) {
    const s = status && typeof status === 'object' ? status : {};
    const peerCount = Number(s.peer_count) || 0;
    const showBanner =
      s.has_identity === true && peerCount > 0 && s.has_never_backed_up === true && !dismissed;
    let line;
    if (s.has_identity !== true) {
      line = { bold: '', text: 'No identity yet \u2014 pair a device first, then back up.' };
    } else if (s.has_never_backed_up === true) {
      line = {
        bold: "You've never backed up your identity.",
        text: "If you lose this computer without a backup, you'll need to re-pair every device.",
      };
    } else {
      line = {
        bold: '',
        text:
          'Last backup: ' + backupTime(s.last_backup_at) +
          ' (UTC). Refresh your backup after major changes.',
      };
    }
    return { showBanner, peerCount, line };
  }

  function exportPassphraseProblem(passphrase, confirmation) {
    if (passphrase.length < MIN_BACKUP_PASSPHRASE) return 'Passphrase must be at least 12 characters.';
    if (passphrase !== confirmation) return "Passphrases don't match.";
    return null;
  }

  const peerName = (peer) => String((peer && peer.peer_name) ?? '');
  const peerDevice = (peer) => String((peer && peer.peer_device) ?? '');

  // The question before a restore on a device with paired peers, or null
  // without any: they know the device only by the identity that a restore
  // replaces. Peers name themselves, so each name is cut short.
  function restoreQuestion(peers) {
    const list = (Array.isArray(peers) ? peers : []).filter((p) => p && typeof p === 'object');
    if (!list.length) return null;
    const named = list
      .slice(0, RESTORE_NAMED_PEERS)
      .map((p) => shortenQuoted(peerName(p)) + ' / ' + shortenQuoted(peerDevice(p)));
    if (list.length > RESTORE_NAMED_PEERS) named.push('and ' + (list.length - RESTORE_NAMED_PEERS) + ' more');
    return [
      "Restoring replaces this device's identity with the one in the backup.",
      '',
      'This device is paired with ' + list.length + ' device(s), which know it only by its current identity: ' +
        named.join(', ') + '.',
      'Unless the backup holds that same identity, they will need to pair with it again.',
      '',
      'Restore anyway?',
    ].join('\n');
  }

  function restoredText(summary) {
    const s = summary && typeof summary === 'object' ? summary : {};
    return (
      'Restored. You are now ' + String(s.name ?? '') + ' (' + String(s.device ?? '') + ')' +
      ' \u00b7 fingerprint ' + String(s.own_public_hex ?? '').slice(0, FINGERPRINT_CHARS) +
      ' \u00b7 ' + String(s.peers_restored ?? 0) + ' peer(s) merged from backup. ' +
      'Reload the app to see your peers.'
    );
  }

  Object.defineProperty(root, 'uvoPairingScreen', {
    value: Object.freeze({
      TIMINGS,
      showQrWait,
      RISK_DISMISS_KEY,
      errorText,
      utcDate,
      showQrTick,
      firstNewPeer,
      showQrPairedText,
      backupStatusView,
      exportPassphraseProblem,
      restoreQuestion,
      restoredText,
    }),
  });

  // ---------------------------------------------------------------------
  // The pairing screen: one function per section (Show QR, invite preview
  // and accept, camera scan, sending the locked vault, relay inbox)
  // ---------------------------------------------------------------------

  const SEAL_PROMPT = [
    'Enter a seal phrase for extra protection.',
    '',
    'The recipient will need BOTH this seal phrase AND the original vault phrase to read the message.',
    '',
    'Use a different phrase from the vault phrase.',
  ].join('\n');
  const UNSEAL_PROMPT = [
    'This message has an extra seal.',
    '',
    'Enter the seal phrase the sender shared with you (this is separate from the vault phrase):',
  ].join('\n');

  const PAIRING_IDS = [
    'app-tab-pair', 'pair-show-name', 'pair-show-device', 'pair-show-btn', 'pair-qr-box',
    'pair-qr-svg', 'pair-qr-text', 'pair-qr-status', 'pair-scan-btn', 'pair-scan-video',
    'pair-scan-paste', 'pair-scan-paste-btn', 'pair-scan-preview', 'pair-scan-accept-btn',
    'pair-scan-result', 'pair-scan-status', 'vault-encrypt-result', 'vault-encrypt-result-json',
    'vault-send-peer-btn', 'vault-send-peer-modal', 'vault-send-peer-list', 'vault-send-peer-cancel',
    'pair-send-seal-check', 'pair-relay-inbox-btn', 'pair-relay-inbox-list', 'vault-decrypt-input',
    'app-panel-pair',
  ];

  // After a pairing, the two users set the chat phrase that they agreed on.
  function askSharedPhrase(pair, peerId, name, onSaved) {
    const { win } = pair;
    win.setTimeout(() => {
      if (typeof win.uvoShowPhraseDialog !== 'function') return;
      win.uvoShowPhraseDialog(name, (phrase) => {
        if (!phrase || typeof win.uvoSetPhraseForPeer !== 'function') return;
        // Saved is reported only when the key was in fact derived.
        if (win.uvoSetPhraseForPeer(peerId, phrase)) onSaved();
      });
    }, TIMINGS.PHRASE_DIALOG_DELAY_MS);
  }

  // The shell's event channel: handler gets each payload of the event. A
  // shell without one leaves the Show-QR wait to find the peer alone.
  function listenToShell(win, event, handler) {
    const channel = win.__UVO__ && win.__UVO__.event;
    if (!channel || typeof channel.listen !== 'function') return;
    try {
      Promise.resolve(channel.listen(event, (message) => handler(message && message.payload))).catch(() => {});
    } catch (_) {
      // No events: the wait still polls.
    }
  }

  // Show QR: the invite for the other device, then the wait for it. A
  // pairing that completes once no run waits for it (the wait ended, or the
  // invite was an earlier run's) is shown all the same: the responder's event
  // names the peer and the safety number, which the users must compare.
  function showQrSection(pair) {
    const { win, invoke, els, on, state, timers, field } = pair;
    const { show, hide } = pair.tools;
    const qrStatus = pair.statusLine('pair-qr-status');

    function stopPoll() {
      if (timers.showQrPoll !== null) win.clearInterval(timers.showQrPoll);
      timers.showQrPoll = null;
    }

    function endRun() {
      const button = els['pair-show-btn'];
      if (!button) return;
      button.disabled = false;
      button.textContent = 'Show QR';
    }

    function showPaired(peer, number) {
      const name = peerName(peer);
      hide(els['pair-qr-box']);
      qrStatus(showQrPairedText(name, String(number ?? '')), 'ok');
      askSharedPhrase(pair, peer.id, name, () =>
        qrStatus('Paired with ' + name + '. Shared phrase saved. Go to Chat to start messaging.', 'ok')
      );
    }

    function foundPeer(run, peer) {
      run.done = true;
      stopPoll();
      // Its event, when it comes, tells of this same pairing.
      state.foundByPoll = peer.id;
      invoke('pairing_safety_number', { peerId: peer.id }).then(
        (number) => showPaired(peer, number),
        () => {
          hide(els['pair-qr-box']);
          qrStatus('Paired with ' + peerName(peer) + '! Go to Chat to start messaging.', 'ok');
        }
      );
      endRun();
    }

    // The Pair panel in view, where a pairing shows; a click on its tab
    // clears the status lines, so it comes first.
    function bringPairPanelIntoView() {
      const panel = els['app-panel-pair'];
      if (panel && panel.classList.contains('app-panel-hidden') && els['app-tab-pair']) els['app-tab-pair'].click();
    }

    function onPairingComplete(payload) {
      if (!payload || payload.status !== 'ok' || !payload.peer || typeof payload.peer.id !== 'string') return;
      const peer = payload.peer;
      if (state.foundByPoll === peer.id) {
        state.foundByPoll = null;
        return;
      }
      const run = state.showQr;
      if (run && !run.done) {
        run.done = true;
        stopPoll();
        endRun();
      } else {
        bringPairPanelIntoView();
      }
      showPaired(peer, peer.safety_number);
    }

    function pollForNewPeer(run) {
      run.polls += 1;
      if (showQrTick(run.polls, run.limit) === 'timeout') {
        stopPoll();
        run.done = true;
        qrStatus('Timed out waiting. Try again.', 'err');
        endRun();
        return;
      }
      invoke('pairing_peers_list').then(
        (list) => {
          if (state.showQr !== run || run.done) return;
          if (run.before === null) {
            // Without the list from before the invite, this answer stands in
            // for it: every peer it names was there already.
            if (run.seedFromPoll) run.before = peerIds(list);
            return;
          }
          const peer = firstNewPeer(list, run.before);
          if (peer) foundPeer(run, peer);
        },
        () => {}
      );
    }

    function showInvite(run, invite) {
      if (state.showQr !== run || run.done) return;
      const qr = invite && typeof invite === 'object' ? invite : {};
      // Our own native code draws this SVG; it is the one markup inserted.
      if (els['pair-qr-svg']) els['pair-qr-svg'].innerHTML = String(qr.qr_svg ?? '');
      if (els['pair-qr-text']) els['pair-qr-text'].textContent = String(qr.qr_text ?? '');
      show(els['pair-qr-box']);
      qrStatus('Waiting for the other device to scan this QR...', 'ok');
      timers.showQrPoll = win.setInterval(() => pollForNewPeer(run), run.pollMs);
    }

    function onShowQr() {
      const button = els['pair-show-btn'];
      button.textContent = 'Working...';
      const name = field('pair-show-name').trim();
      const device = field('pair-show-device').trim();
      if (!name || !device) {
        qrStatus('Enter a name and a device label first.', 'err');
        button.textContent = 'Show QR';
        return;
      }
      button.disabled = true;
      qrStatus('Starting listener and generating QR...', 'info');
      stopPoll();
      const run = {
        before: null,
        seedFromPoll: false,
        polls: 0,
        done: false,
        pollMs: showQrWait.pollMs,
        limit: showQrWait.polls,
      };
      state.showQr = run;
      invoke('pairing_peers_list').then(
        (list) => {
          run.before = peerIds(list);
        },
        () => {
          run.seedFromPoll = true;
        }
      );
      invoke('pairing_show_qr', { name, device }).then(
        (invite) => showInvite(run, invite),
        (err) => {
          if (state.showQr !== run) return;
          run.done = true;
          qrStatus(errorText(err), 'err');
          endRun();
        }
      );
    }

    function wire() {
      on('pair-show-btn', 'click', onShowQr);
      listenToShell(win, PAIRING_COMPLETE_EVENT, onPairingComplete);
    }

    return { wire };
  }

  // An invite read from the camera or the paste box: its preview, then
  // accepting it.
  function inviteSection(pair) {
    const { invoke, els, on, state, field } = pair;
    const { make, clear, show } = pair.tools;
    const scanStatus = pair.statusLine('pair-scan-status');

    // A bold label and its value, the value as text or inside a code element.
    function row(label, value, asCode) {
      const line = make('div', 'pair-preview-row');
      line.appendChild(make('strong', '', label));
      line.appendChild(make(asCode ? 'code' : 'span', '', String(value ?? '')));
      return line;
    }

    function preview(text) {
      scanStatus('Verifying invite...', 'info');
      invoke('pairing_preview_invite', { qrText: text }).then(
        (answer) => {
          const p = answer && typeof answer === 'object' ? answer : {};
          state.pendingPreview = { qrText: text, preview: p };
          const box = els['pair-scan-preview'];
          clear(box);
          if (box) {
            box.appendChild(row('Peer name:', p.name));
            box.appendChild(row('Peer device:', p.device));
            box.appendChild(row('Peer public key:', p.public_hex, true));
            box.appendChild(row('Addresses:', (Array.isArray(p.addrs) ? p.addrs : []).join(', ')));
            box.appendChild(row('Expires:', p.expires_at));
          }
          show(box);
          show(els['pair-scan-accept-btn']);
          if (els['pair-scan-accept-btn']) els['pair-scan-accept-btn'].disabled = false;
        },
        (err) => scanStatus('Invite rejected: ' + errorText(err), 'err')
      );
    }

    function onPaste() {
      const text = field('pair-scan-paste').trim();
      if (!text) {
        scanStatus('Paste the invite text first.', 'err');
        return;
      }
      preview(text);
    }

    function showPairingResult(peer) {
      const box = els['pair-scan-result'];
      clear(box);
      if (!box) return;
      const name = peerName(peer);
      box.appendChild(make('h4', '', 'Paired with ' + name + ' / ' + peerDevice(peer)));
      box.appendChild(row('Peer ID:', peer.id, true));
      box.appendChild(row('Safety number:', ''));
      box.appendChild(make('div', 'pair-safety-number', String(peer.safety_number ?? '')));
      box.appendChild(
        make(
          'p',
          'pair-safety-hint',
          'Compare this number out loud with ' + name + '. ' +
            'If it matches on both devices, the pairing is verified. ' +
            'If it does NOT match, something is wrong \u2014 abort and try again.'
        )
      );
      show(box);
    }

    function onAccept() {
      const pending = state.pendingPreview;
      const button = els['pair-scan-accept-btn'];
      if (!pending) return;
      const ownName = field('pair-show-name').trim() || 'user';
      const ownDevice = field('pair-show-device').trim() || 'device';
      button.disabled = true;
      scanStatus('Connecting and running handshake...', 'info');
      invoke('pairing_accept_invite', { qrText: pending.qrText, ownName, ownDevice })
        .then(
          (answer) => {
            const peer = answer && typeof answer === 'object' ? answer : {};
            showPairingResult(peer);
            scanStatus('Paired. Compare the safety number in person, then set your shared chat phrase.', 'ok');
            askSharedPhrase(pair, peer.id, peerName(peer), () =>
              scanStatus('Shared phrase saved. Go to Chat to start messaging.', 'ok')
            );
          },
          (err) => scanStatus('Pairing failed: ' + errorText(err), 'err')
        )
        .then(() => {
          button.disabled = false;
        });
    }

    function wire() {
      on('pair-scan-paste-btn', 'click', onPaste);
      on('pair-scan-accept-btn', 'click', onAccept);
    }

    return { preview, wire };
  }

  // Camera scan: frames from the camera to the QR decoder until a code.
  function cameraSection(pair, invites) {
    const { win, doc, els, on, state } = pair;
    const { show, hide } = pair.tools;
    const scanStatus = pair.statusLine('pair-scan-status');
    const scanner = { canvas: null, context: null };

    function stopScanner() {
      if (state.scanAnimFrame !== null) win.cancelAnimationFrame(state.scanAnimFrame);
      state.scanAnimFrame = null;
      if (state.scanStream) {
        for (const track of state.scanStream.getTracks()) track.stop();
      }
      state.scanStream = null;
      if (els['pair-scan-video']) els['pair-scan-video'].srcObject = null;
      hide(els['pair-scan-video']);
      if (els['pair-scan-btn']) els['pair-scan-btn'].textContent = 'Scan QR with camera';
    }

    function readFrame(video) {
      if (!scanner.canvas) {
        scanner.canvas = doc.createElement('canvas');
        scanner.context = scanner.canvas.getContext('2d', { willReadFrequently: true });
      }
      const width = video.videoWidth;
      const height = video.videoHeight;
      scanner.canvas.width = width;
      scanner.canvas.height = height;
      scanner.context.drawImage(video, 0, 0, width, height);
      const image = scanner.context.getImageData(0, 0, width, height);
      return win.jsQR(image.data, width, height);
    }

    function scanFrame() {
      state.scanAnimFrame = null;
      if (!state.scanStream) return;
      const video = els['pair-scan-video'];
      // A frame to draw is enough: WebKit keeps a live stream at
      // HAVE_FUTURE_DATA and never reports HAVE_ENOUGH_DATA for it.
      const ready = video.readyState >= video.HAVE_CURRENT_DATA && video.videoWidth > 0;
      const code = ready ? readFrame(video) : null;
      if (code && code.data) {
        stopScanner();
        invites.preview(code.data);
        return;
      }
      state.scanAnimFrame = win.requestAnimationFrame(scanFrame);
    }

    function unsupported(message) {
      return Object.assign(new Error(message), { name: 'NotSupportedError' });
    }

    async function startCamera() {
      const media = win.navigator && win.navigator.mediaDevices;
      if (!media || typeof media.getUserMedia !== 'function') throw unsupported('this window has no camera access');
      if (typeof win.jsQR !== 'function') throw unsupported('the QR decoder did not load');
      const stream = await media.getUserMedia({ video: { facingMode: 'environment' }, audio: false });
      state.scanStream = stream;
      const video = els['pair-scan-video'];
      video.srcObject = stream;
      video.setAttribute('playsinline', '');
      // The video takes room only while the camera is on.
      show(video);
      await video.play();
      scanStatus('Camera on. Point at a UVO pairing QR.', 'info');
      els['pair-scan-btn'].textContent = 'Stop camera';
      state.scanAnimFrame = win.requestAnimationFrame(scanFrame);
    }

    function onScanButton() {
      if (state.scanStream) {
        stopScanner();
        return;
      }
      scanStatus('Requesting camera access...', 'info');
      startCamera().catch((err) => {
        scanStatus('Camera denied or unavailable: ' + cameraErrorText(err), 'err');
        stopScanner();
      });
    }

    return { wire: () => on('pair-scan-btn', 'click', onScanButton) };
  }

  // Sending the vault just locked to a paired device, and forgetting one.
  // The picker is a dialog: it keeps the focus while it shows, and Escape
  // does what its Cancel does.
  function sendSection(pair) {
    const { win, invoke, els, on } = pair;
    const { make, clear, show, hide } = pair.tools;
    const picker = els['vault-send-peer-modal'];
    const trap = picker ? modalFocus(picker, () => closePicker()) : null;

    // The focus goes back to the send button; when the last peer was
    // unpaired that button is gone too, and its neighbour takes it.
    function closePicker() {
      hide(picker);
      if (trap) trap.close(pair.doc.getElementById('vault-download-btn'));
    }

    function listedPeers() {
      return invoke('pairing_peers_list').then((list) => (Array.isArray(list) ? list : []));
    }

    function refreshSendButtonVisibility() {
      listedPeers().then(
        (list) => els['vault-send-peer-btn'].classList.toggle('app-hidden', list.length === 0),
        () => hide(els['vault-send-peer-btn'])
      );
    }

    function watchLockResult() {
      const card = els['vault-encrypt-result'];
      if (!card || !els['vault-send-peer-btn'] || typeof win.MutationObserver !== 'function') return;
      new win.MutationObserver(() => {
        if (!card.classList.contains('vault-hidden')) refreshSendButtonVisibility();
      }).observe(card, { attributes: true, attributeFilter: ['class'] });
    }

    function unpairPeer(peer, peerRow) {
      if (!win.confirm('Unpair ' + peerName(peer) + ' / ' + peerDevice(peer) + '? This cannot be undone.')) return;
      invoke('pairing_unpair', { peerId: peer.id }).then(
        () => {
          peerRow.remove();
          if (!els['vault-send-peer-list'].querySelector('.pair-send-peer-row')) {
            hide(els['vault-send-peer-btn']);
            closePicker();
          }
        },
        (err) => win.alert('Unpair failed: ' + errorText(err))
      );
    }

    function peerPickerRow(peer) {
      const line = make('div', 'pair-send-peer-row');
      const info = make('div', 'pair-send-peer-info');
      info.setAttribute('data-action', 'send');
      info.appendChild(make('span', 'name', peerName(peer)));
      info.appendChild(make('span', 'device', peerDevice(peer)));
      actsAsButton(info, () => sendToPeer(peer));
      const verified = peer.trust === 'verified';
      const trust = make(
        'span',
        'pair-send-peer-trust ' + (verified ? 'pair-send-peer-trust-verified' : 'pair-send-peer-trust-unverified'),
        String(peer.trust ?? '')
      );
      const unpair = make('button', 'pair-unpair-btn', '\u00d7');
      unpair.type = 'button';
      unpair.title = 'Unpair this device';
      unpair.addEventListener('click', (ev) => {
        ev.stopPropagation();
        unpairPeer(peer, line);
      });
      line.appendChild(info);
      line.appendChild(trust);
      line.appendChild(unpair);
      return line;
    }

    function openSendModal(list) {
      const box = els['vault-send-peer-list'];
      clear(box);
      if (!list.length) box.appendChild(make('p', 'pair-hint', 'No paired peers yet. Go to the Pair tab to add one.'));
      for (const peer of list) {
        if (peer && typeof peer === 'object') box.appendChild(peerPickerRow(peer));
      }
      show(picker);
      if (trap) {
        trap.open();
        trap.focusFirst();
      }
    }

    // The text to send: the locked vault, under a seal phrase when asked
    // for; null when the user cancelled or it failed, the alert shown.
    async function textToSend(vaultJson, sealed) {
      if (!sealed) return vaultJson;
      const phrase = win.prompt(SEAL_PROMPT);
      if (!phrase) {
        win.alert('Seal cancelled \u2014 message not sent.');
        return null;
      }
      try {
        return String(await invoke('seal_vault_cmd', { innerVaultJson: vaultJson, sealPhrase: phrase }));
      } catch (err) {
        win.alert('Seal failed: ' + errorText(err));
        return null;
      }
    }

    async function sendToPeer(peer) {
      const vaultJson = els['vault-encrypt-result-json'] ? els['vault-encrypt-result-json'].textContent.trim() : '';
      if (!vaultJson) {
        win.alert('No locked vault found. Lock a message first.');
        return;
      }
      try {
        JSON.parse(vaultJson);
      } catch (err) {
        win.alert('Could not parse locked vault JSON: ' + errorText(err));
        return;
      }
      const sealed = !!(els['pair-send-seal-check'] && els['pair-send-seal-check'].checked);
      const text = await textToSend(vaultJson, sealed);
      if (text === null) return;
      const args = {
        peerId: peer.id,
        vaultBytes: Array.from(utf8(text)),
        filename: 'vault-' + utcDate(new Date()) + '.vault.json',
        note: null,
      };
      const name = peerName(peer);
      const mark = sealed ? ' (sealed)' : '';
      closePicker();
      try {
        await invoke('pairing_send_vault', args);
        win.alert('Sent to ' + name + mark + '.');
        return;
      } catch (err) {
        if (!win.confirm('Direct send failed: ' + errorText(err) + '\n\nTry sending via relay instead?')) return;
      }
      try {
        await invoke('relay_send_to_peer', args);
        win.alert('Sent via relay to ' + name + mark + '.');
      } catch (err) {
        win.alert('Relay send also failed: ' + errorText(err));
      }
    }

    function wire() {
      watchLockResult();
      on('vault-send-peer-btn', 'click', () =>
        listedPeers().then(openSendModal, (err) => win.alert('Could not load peers: ' + errorText(err)))
      );
      on('vault-send-peer-cancel', 'click', closePicker);
    }

    return { wire };
  }

  // The relay inbox: what the relay holds for this device, opened in the
  // Open panel. An envelope is acknowledged only once its text is in the Open
  // panel: until then the relay keeps it, and every later check lists it
  // again, also after a quit.
  function inboxSection(pair) {
    const { win, doc, invoke, els, on } = pair;
    const { make, clear } = pair.tools;

    function openTab(key) {
      for (const tab of doc.querySelectorAll('.app-tab')) {
        if (tab.getAttribute('data-app-tab') === key) tab.click();
      }
    }

    async function openEnvelope(item) {
      const payload = String(item.payload ?? '');
      let text = payload;
      try {
        if ((await invoke('is_sealed_cmd', { jsonStr: payload })) === true) {
          const phrase = win.prompt(UNSEAL_PROMPT);
          if (!phrase) return;
          text = String(await invoke('unseal_vault_cmd', { sealedJson: payload, sealPhrase: phrase }));
        }
      } catch (err) {
        win.alert('Unseal failed: ' + errorText(err));
        return;
      }
      if (!els['vault-decrypt-input']) return;
      els['vault-decrypt-input'].value = text;
      openTab('open');
      // The user has it now; a failed acknowledgement only lists it again.
      invoke('relay_ack_envelopes', { idsHex: [String(item.id ?? '')] }).catch(() => {});
    }

    function inboxTime(createdAt) {
      const at = new Date(Number(createdAt));
      return Number.isNaN(at.getTime()) ? '' : at.toLocaleString();
    }

    function inboxRow(item, index) {
      const line = make('div', 'pair-inbox-row');
      const from = make('div', 'pair-inbox-from', 'From: ');
      from.appendChild(make('code', '', String(item.from_hex ?? '').slice(0, INBOX_SENDER_CHARS)));
      from.appendChild(doc.createTextNode('...'));
      const open = make('button', 'app-btn-small', 'Open');
      open.type = 'button';
      open.setAttribute('data-env-idx', String(index));
      open.addEventListener('click', () => openEnvelope(item));
      line.appendChild(from);
      line.appendChild(make('div', 'pair-inbox-time', inboxTime(item.created_at)));
      line.appendChild(open);
      return line;
    }

    function drawInbox(items) {
      const list = els['pair-relay-inbox-list'];
      clear(list);
      if (!items.length) {
        list.appendChild(make('p', 'pair-hint', 'No pending envelopes.'));
        return;
      }
      items.forEach((item, index) => list.appendChild(inboxRow(item, index)));
    }

    async function onCheckInbox() {
      const button = els['pair-relay-inbox-btn'];
      button.disabled = true;
      button.textContent = 'Checking...';
      try {
        const items = await invoke('relay_fetch_inbox');
        drawInbox(Array.isArray(items) ? items.filter((item) => item && typeof item === 'object') : []);
      } catch (err) {
        const list = els['pair-relay-inbox-list'];
        clear(list);
        list.appendChild(make('p', 'pair-hint pair-hint-dim', 'Relay unreachable: ' + errorText(err)));
      } finally {
        button.disabled = false;
        button.textContent = 'Check relay inbox';
      }
    }

    function wire() {
      if (els['pair-relay-inbox-list']) on('pair-relay-inbox-btn', 'click', onCheckInbox);
    }

    return { wire };
  }

  function startPairingScreen(win, invoke) {
    const pair = screenContext(win, invoke, PAIRING_IDS);
    if (!pair.els['app-tab-pair']) return;
    pair.state = {
      scanStream: null,
      scanAnimFrame: null,
      pendingPreview: null,
      // The last Show-QR run: { before, seedFromPoll, polls, done, pollMs, limit }.
      showQr: null,
      // The peer that the last wait found by polling, until its event comes.
      foundByPoll: null,
    };
    pair.timers = { showQrPoll: null };
    pair.on('app-tab-pair', 'click', () => {
      setStatus(pair.els['pair-qr-status'], '', '');
      setStatus(pair.els['pair-scan-status'], '', '');
    });
    const invites = inviteSection(pair);
    const sections = [showQrSection(pair), cameraSection(pair, invites), invites, sendSection(pair), inboxSection(pair)];
    for (const section of sections) section.wire();
  }

  // ---------------------------------------------------------------------
  // The identity backup screen: one function per section (the banner and
  // the status line, the two panels, export, import)
  // ---------------------------------------------------------------------

  const SLOW_EXPORT_WARNING =
    'Still waiting\u2026 if your keyring\'s password prompt or save dialog is hidden behind the ' +
    'window, click outside this app (Alt+Tab). If it\'s truly stuck, press Cancel and try again.';

  const BACKUP_IDS = [
    'identity-risk-banner', 'identity-risk-peer-count', 'identity-risk-banner-cta',
    'identity-risk-banner-dismiss', 'identity-backup-section', 'identity-backup-status-text',
    'backup-export-btn', 'backup-import-btn', 'backup-export-panel', 'backup-export-passphrase',
    'backup-export-passphrase-confirm', 'backup-export-go-btn', 'backup-export-cancel-btn',
    'backup-export-status', 'backup-import-panel', 'backup-import-pick-btn', 'backup-import-filename',
    'backup-import-passphrase', 'backup-import-go-btn', 'backup-import-cancel-btn',
    'backup-import-status', 'app-tab-pair',
  ];

  // The identity-at-risk banner and the backup status line.
  function backupStatusSection(backup) {
    const { win, doc, invoke, els, on } = backup;
    const { make, clear } = backup.tools;

    function bannerDismissed() {
      try {
        return win.sessionStorage.getItem(RISK_DISMISS_KEY) === '1';
      } catch (_) {
        return false;
      }
    }

    function draw(status) {
      const view = backupStatusView(status, bannerDismissed());
      const banner = els['identity-risk-banner'];
      if (banner && view.showBanner) {
        if (els['identity-risk-peer-count']) els['identity-risk-peer-count'].textContent = String(view.peerCount);
        banner.removeAttribute('hidden');
      } else if (banner) {
        banner.setAttribute('hidden', '');
      }
      const line = els['identity-backup-status-text'];
      if (!line) return;
      clear(line);
      if (view.line.bold) {
        line.appendChild(make('strong', '', view.line.bold));
        line.appendChild(doc.createTextNode(' ' + view.line.text));
      } else {
        line.textContent = view.line.text;
      }
    }

    function refresh() {
      return invoke('identity_backup_status').then(draw, (err) =>
        console.warn('identity_backup_status failed:', err)
      );
    }

    function onBackUpNow() {
      if (els['app-tab-pair']) els['app-tab-pair'].click();
      win.setTimeout(() => {
        if (els['identity-backup-section']) {
          els['identity-backup-section'].scrollIntoView({ behavior: 'smooth', block: 'start' });
        }
        backup.panels.openExport();
      }, TIMINGS.BACKUP_SCROLL_DELAY_MS);
    }

    function onDismissBanner() {
      if (els['identity-risk-banner']) els['identity-risk-banner'].setAttribute('hidden', '');
      try {
        win.sessionStorage.setItem(RISK_DISMISS_KEY, '1');
      } catch (_) {
        // Refused storage: the banner comes back with a refresh after a reload.
      }
    }

    function wire() {
      on('identity-risk-banner-cta', 'click', onBackUpNow);
      on('identity-risk-banner-dismiss', 'click', onDismissBanner);
    }

    return { refresh, wire };
  }

  // The export and import panels; at most one is open.
  function backupPanels(backup) {
    const { els, on, state } = backup;
    const { show, hide } = backup.tools;

    function close() {
      hide(els['backup-export-panel']);
      hide(els['backup-import-panel']);
      for (const id of ['backup-export-passphrase', 'backup-export-passphrase-confirm', 'backup-import-passphrase']) {
        if (els[id]) els[id].value = '';
      }
      hide(els['backup-import-filename']);
      if (els['backup-import-filename']) els['backup-import-filename'].textContent = '';
      backup.enable('backup-import-go-btn', false);
      state.loadedBackupText = null;
      backup.exportStatus('', '');
      backup.importStatus('', '');
    }

    function openExport() {
      close();
      show(els['backup-export-panel']);
      if (els['backup-export-passphrase']) els['backup-export-passphrase'].focus();
    }

    function openImport() {
      close();
      show(els['backup-import-panel']);
    }

    function wire() {
      on('backup-export-btn', 'click', openExport);
      on('backup-import-btn', 'click', openImport);
      on('backup-export-cancel-btn', 'click', close);
      on('backup-import-cancel-btn', 'click', close);
    }

    return { openExport, wire };
  }

  // Export: the backup encrypted under a passphrase and saved as a file.
  function backupExport(backup) {
    const { win, invoke, on, timers, field, exportStatus } = backup;

    function stopWatchdog() {
      if (timers.exportWatchdog !== null) win.clearTimeout(timers.exportWatchdog);
      timers.exportWatchdog = null;
    }

    async function onExportGo() {
      const passphrase = field('backup-export-passphrase');
      const problem = exportPassphraseProblem(passphrase, field('backup-export-passphrase-confirm'));
      if (problem) {
        exportStatus(problem, 'err');
        return;
      }
      exportStatus('Encrypting backup\u2026', '');
      backup.enable('backup-export-go-btn', false);
      const watchdog = { fired: false };
      stopWatchdog();
      timers.exportWatchdog = win.setTimeout(() => {
        watchdog.fired = true;
        exportStatus(SLOW_EXPORT_WARNING, 'warn');
      }, TIMINGS.EXPORT_WATCHDOG_MS);
      try {
        const envelope = await invoke('export_identity_backup', { passphrase });
        if (!watchdog.fired) exportStatus('Encrypted. Pick where to save the backup file\u2026', '');
        const filename = 'uvo-identity-backup-' + utcDate(new Date()) + '.json';
        const outcome = await invoke('save_vault_file', { payload: { filename, text: String(envelope ?? '') } });
        if (outcome && outcome.saved === true) {
          exportStatus(
            'Backup saved to ' + String(outcome.path || filename) +
              '. Keep it somewhere safe \u2014 1Password, encrypted USB, or similar. ' +
              'The passphrase is the only thing protecting it.',
            'ok'
          );
          backup.status.refresh();
        } else {
          exportStatus('Save cancelled.', '');
        }
      } catch (err) {
        exportStatus('Export failed: ' + errorText(err), 'err');
      } finally {
        stopWatchdog();
        backup.enable('backup-export-go-btn', true);
      }
    }

    return { wire: () => on('backup-export-go-btn', 'click', onExportGo) };
  }

  // Import: a picked backup file opened with its passphrase.
  function backupImport(backup) {
    const { win, invoke, els, on, state, field, importStatus } = backup;
    const { show } = backup.tools;

    // A restore over an identity that paired devices know asks first.
    async function restoreConfirmed() {
      const question = restoreQuestion(await invoke('pairing_peers_list'));
      return question === null || win.confirm(question);
    }

    async function onImportPick() {
      let picked;
      try {
        picked = await invoke('pick_vault_file');
      } catch (err) {
        importStatus('Pick failed: ' + errorText(err), 'err');
        return;
      }
      if (!picked || picked.loaded !== true) {
        importStatus('No file picked.', '');
        return;
      }
      state.loadedBackupText = String(picked.text ?? '');
      const name = els['backup-import-filename'];
      if (name) name.textContent = 'Loaded: ' + (picked.filename == null ? 'backup file' : String(picked.filename));
      show(name);
      backup.enable('backup-import-go-btn', true);
      importStatus('Enter the passphrase that locks this backup.', '');
    }

    async function onImportGo() {
      if (state.loadedBackupText === null) {
        importStatus('Pick a backup file first.', 'err');
        return;
      }
      const passphrase = field('backup-import-passphrase');
      if (!passphrase) {
        importStatus('Enter the passphrase.', 'err');
        return;
      }
      importStatus('Decrypting & restoring\u2026', '');
      backup.enable('backup-import-go-btn', false);
      try {
        if (!(await restoreConfirmed())) {
          importStatus('Restore cancelled.', '');
          return;
        }
        const summary = await invoke('import_identity_backup', {
          envelopeJson: state.loadedBackupText,
          passphrase,
        });
        importStatus(restoredText(summary), 'ok');
        state.loadedBackupText = null;
        backup.status.refresh();
      } catch (err) {
        importStatus('Restore failed: ' + errorText(err), 'err');
      } finally {
        backup.enable('backup-import-go-btn', true);
      }
    }

    function wire() {
      on('backup-import-pick-btn', 'click', onImportPick);
      on('backup-import-go-btn', 'click', onImportGo);
    }

    return { wire };
  }

  function startBackupScreen(win, invoke) {
    const backup = screenContext(win, invoke, BACKUP_IDS);
    const { els, doc } = backup;
    // The picked backup lives only here, until it is used or the panel closes.
    backup.state = { loadedBackupText: null };
    backup.timers = { exportWatchdog: null };
    backup.exportStatus = backup.statusLine('backup-export-status');
    backup.importStatus = backup.statusLine('backup-import-status');
    backup.enable = (id, enabled) => {
      if (els[id]) els[id].disabled = !enabled;
    };
    backup.status = backupStatusSection(backup);
    backup.panels = backupPanels(backup);
    for (const section of [backup.status, backup.panels, backupExport(backup), backupImport(backup)]) section.wire();
    backup.on('app-tab-pair', 'click', () => win.setTimeout(backup.status.refresh, TIMINGS.BACKUP_STATUS_AFTER_TAB_MS));

    const refreshSoon = () => win.setTimeout(backup.status.refresh, TIMINGS.BACKUP_STATUS_AT_LOAD_MS);
    if (doc.readyState === 'loading') doc.addEventListener('DOMContentLoaded', refreshSoon);
    else refreshSoon();
  }

  function start(win) {
    if (!win.document) return;
    const invoke = shellInvoker(win.__UVO__);
    if (!invoke) return;
    startPairingScreen(win, invoke);
    startBackupScreen(win, invoke);
  }

  if (typeof root.document !== 'undefined') start(root);
})(this);
