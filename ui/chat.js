// The vault format and its panels, not the chat screen; the name stays: the recovery sheet has users hash it.
//
// Everything here runs on the page's libsodium build (the global `sodium`)
// with no network access. Phrases, messages and keys live only in memory and
// in the form fields; nothing is stored and nothing is logged.
//
// Window: the vault format is window.uvoVault; the helpers that every screen
// uses (the shell's invoker, error and status texts, quoted values, UTF-8,
// base64url, sealing, the sorted id pair, document tools) are window.uvoPage,
// which the later scripts take from here.
(function (root) {
  'use strict';

  // ---------------------------------------------------------------------
  // Format constants
  // ---------------------------------------------------------------------

  const SCHEMA_V2 = 'KAP-DORN-VX-VAULT-V2';
  const SCHEMA_V1 = 'KAP-DORN-VX-VAULT-V1';
  const VERSION = '0.28.1';
  const KDF_ALG = 'argon2id';
  const AEAD_ALG = 'XChaCha20-Poly1305';
  const MIB = 1024 * 1024;
  const DEFAULT_OPSLIMIT = 4;
  const DEFAULT_MEMLIMIT = 96 * MIB;
  const MIN_OPSLIMIT = 1;
  const MAX_OPSLIMIT = 10;
  const MIN_MEMLIMIT = 8 * MIB;
  const MAX_MEMLIMIT = 256 * MIB;
  const SALT_BYTES = 16;
  const NONCE_BYTES = 24;
  const KEY_BYTES = 32;
  const TAG_BYTES = 16;
  const MAX_PLAINTEXT_BYTES = 262144;
  const MAX_CIPHERTEXT_BYTES = 1048576;
  const VAULT_TEXT_PREFIX_V2 = 'KAP-VAULT-V2.';
  const VAULT_TEXT_PREFIX_V1 = 'KAP-VAULT-V1.';
  const SHEET_BEGIN = '----- BEGIN KAP-DORN-VX VAULT -----';
  const SHEET_END = '----- END KAP-DORN-VX VAULT -----';
  // Host of the page's web edition; the same host as the default relay.
  const WEB_EDITION_HOST = 'relay.talmo-vault.test';

  const LOCK_PRESETS = Object.freeze({
    quick: Object.freeze({ opslimit: 1, memlimit: 32 * MIB, label: 'about 1 second' }),
    strong: Object.freeze({ opslimit: 4, memlimit: 96 * MIB, label: 'about 4 seconds' }),
    vault: Object.freeze({ opslimit: 6, memlimit: 128 * MIB, label: 'about 7 seconds' }),
  });
  const DEFAULT_PRESET_KEY = 'strong';

  // Chat envelopes copied out of the chat screen.
  const CHAT_ENVELOPE_SCHEMA = 'UVO-CHAT-ENVELOPE-V1';
  // Both devices of a pair must derive with the same 12-character label.
  const CHAT_KEY_LABEL = 'UVO-CHAT-K1:';

  const MIN_STRENGTH_SCORE = 3;

  // prettier-ignore
  const PASSPHRASE_WORDS = Object.freeze((
    'able acid acre add age aim air ant ape arm army art ask atom auto baby back bad bag ' +
    'bake ball band bank bar barn base bat bath bay beam bean bear beat bed bee beef bell ' +
    'belt bend best bid big bike bill bird bit blue boat body bold bolt bone book boot born ' +
    'boss both bow bowl box boy bran brave bread bring brown brush bug build burn bus bush ' +
    'busy buy cab cage cake calf calm camp can cap car card care cart case cash cast cat ' +
    'catch cave cell chair chalk charm cheap chest chief chin chip city claim clay clean ' +
    'clear click cliff cloak clock cloth cloud club coal coast coat coin cold come cook cool ' +
    'corn cost couch count court cow crab crew crop cross crown cry cup curl daisy damp ' +
    'dance dark dawn day deal deep deer desk dial dig dim dish dive dock dog doll door dot ' +
    'dove down draft drag draw dream dress drift drive drop drum dry duck dust eagle ear ' +
    'earth east easy edge egg eight elbow elf elm').split(' '));

  // ---------------------------------------------------------------------
  // Small helpers
  // ---------------------------------------------------------------------

  const utf8Encoder = new TextEncoder();
  // Strict, and a leading U+FEFF is part of the message, not a byte-order mark.
  const strictUtf8 = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });

  function lib() {
    return root.sodium;
  }

  function utf8(text) {
    return utf8Encoder.encode(text);
  }

  function decodeUtf8(bytes) {
    return strictUtf8.decode(bytes);
  }

  function b64(bytes) {
    return lib().to_base64(bytes, lib().base64_variants.URLSAFE_NO_PADDING);
  }

  function unb64(text) {
    return lib().from_base64(text, lib().base64_variants.URLSAFE_NO_PADDING);
  }

  function wipe(bytes) {
    if (bytes) lib().memzero(bytes);
  }

  function isObject(value) {
    return typeof value === 'object' && value !== null;
  }

  // The most characters of an outside value that an error text quotes whole:
  // a file, a paste or a peer could otherwise put a megabyte into a status
  // line.
  const MAX_QUOTED_CHARS = 256;

  // The value as the script prints it, whole up to MAX_QUOTED_CHARS
  // characters; else its first MAX_QUOTED_CHARS code points and "…", so a
  // cut never splits a surrogate pair.
  function shortenQuoted(value) {
    const text = String(value);
    // Never more characters than UTF-16 units.
    if (text.length <= MAX_QUOTED_CHARS) return text;
    let end = 0;
    let chars = 0;
    for (const ch of text) {
      if (chars === MAX_QUOTED_CHARS) return text.slice(0, end) + '\u2026';
      end += ch.length;
      chars += 1;
    }
    return text;
  }

  // A command rejects with its bare text; the page's own errors are Error
  // objects.
  function errorText(err) {
    if (typeof err === 'string') return err;
    if (err && typeof err.message === 'string') return err.message;
    return String(err);
  }

  // The shell's command function: its core module's, else the object's own.
  // A call that throws at once rejects like one that fails later.
  function shellInvoker(shell) {
    const owner =
      shell && shell.core && typeof shell.core.invoke === 'function'
        ? shell.core
        : shell && typeof shell.invoke === 'function'
          ? shell
          : null;
    if (!owner) return null;
    return (command, args) => {
      try {
        return Promise.resolve(owner.invoke(command, args || {}));
      } catch (err) {
        return Promise.reject(err);
      }
    };
  }

  // A status line shows its text as text, with the look of its kind (ok,
  // err, info, warn; none for a plain line). The start-up badge keeps its
  // own class and marks only ready and failed.
  function setStatus(el, text, kind) {
    if (!el) return;
    el.textContent = text;
    if (el.id === 'vault-load-status') {
      el.classList.toggle('ready', kind === 'ok');
      el.classList.toggle('err', kind === 'err');
      return;
    }
    el.className = kind ? 'app-status app-status-' + kind : 'app-status';
  }

  // Nodes that take text only, for the screens to build with.
  function pageTools(doc) {
    return Object.freeze({
      make(tag, className, text) {
        const node = doc.createElement(tag);
        if (className) node.className = className;
        if (text !== undefined) node.textContent = text;
        return node;
      },
      clear(node) {
        if (node) while (node.firstChild) node.removeChild(node.firstChild);
      },
      show(node) {
        if (node) node.classList.remove('app-hidden');
      },
      hide(node) {
        if (node) node.classList.add('app-hidden');
      },
    });
  }

  // A row that acts on a click takes the focus and acts on Enter and Space
  // too, as a button does (Space would otherwise scroll the page).
  function actsAsButton(node, act) {
    node.tabIndex = 0;
    node.setAttribute('role', 'button');
    node.addEventListener('click', act);
    node.addEventListener('keydown', (ev) => {
      if (ev.target !== node || (ev.key !== 'Enter' && ev.key !== ' ')) return;
      ev.preventDefault();
      act(ev);
    });
  }

  const FOCUSABLE = 'button, input, textarea, select, a[href], [tabindex]';

  function canTakeFocus(el) {
    return !!el && el.isConnected && !el.disabled && el.tabIndex >= 0 && el.getClientRects().length > 0;
  }

  // The dialogs opened and not yet closed, the last on top: only that one
  // answers the keys (a pairing may ask for the shared phrase while the send
  // picker is open).
  const openDialogs = [];

  // An open dialog keeps the focus, as a GNOME dialog does: Tab and
  // Shift+Tab go round its controls, Escape does what its Cancel does, and
  // closing it puts the focus back where it was, or on `fallback` when that
  // is gone meanwhile.
  function modalFocus(dialog, onEscape) {
    const doc = dialog.ownerDocument;
    let returnTo = null;
    function controls() {
      return Array.from(dialog.querySelectorAll(FOCUSABLE)).filter(canTakeFocus);
    }
    function onKey(ev) {
      if (openDialogs[openDialogs.length - 1] !== trap) return;
      if (ev.key === 'Escape') {
        ev.preventDefault();
        onEscape();
      } else if (ev.key === 'Tab' || ev.code === 'Tab') {
        // WebKitGTK names the key of Shift+Tab "Unidentified" (GTK's
        // ISO_Left_Tab); its code is still Tab.
        const list = controls();
        const at = list.indexOf(doc.activeElement);
        const edge = ev.shiftKey ? 0 : list.length - 1;
        if (at !== -1 && at !== edge) return;
        ev.preventDefault();
        if (list.length) list[ev.shiftKey ? list.length - 1 : 0].focus();
      }
    }
    const trap = {
      open() {
        if (openDialogs.includes(trap)) return;
        returnTo = doc.activeElement;
        openDialogs.push(trap);
        doc.addEventListener('keydown', onKey, true);
      },
      focusFirst() {
        const list = controls();
        if (list.length) list[0].focus();
      },
      close(fallback) {
        const at = openDialogs.indexOf(trap);
        if (at === -1) return;
        openDialogs.splice(at, 1);
        doc.removeEventListener('keydown', onKey, true);
        const back = canTakeFocus(returnTo) ? returnTo : fallback;
        returnTo = null;
        if (canTakeFocus(back)) back.focus();
      },
    };
    return trap;
  }

  // What a screen's sections share: the window, the command function, the
  // screen's elements (looked up once; a missing one is skipped, never an
  // error) and the tools it draws with. Each screen adds its own state.
  function screenContext(win, invoke, ids) {
    const els = {};
    for (const id of ids) els[id] = win.document.getElementById(id);
    return {
      win,
      doc: win.document,
      invoke,
      tools: pageTools(win.document),
      els,
      on(id, type, fn) {
        if (els[id]) els[id].addEventListener(type, fn);
      },
      field: (id) => (els[id] ? String(els[id].value) : ''),
      statusLine: (id) => (text, kind) => setStatus(els[id], text, kind),
    };
  }

  function deriveVaultKey(password, salt, opslimit, memlimit) {
    const phrase = utf8(password);
    try {
      return lib().crypto_pwhash(
        KEY_BYTES,
        phrase,
        salt,
        opslimit,
        memlimit,
        lib().crypto_pwhash_ALG_ARGON2ID13
      );
    } finally {
      wipe(phrase);
    }
  }

  function seal(message, aad, nonce, key) {
    return lib().crypto_aead_xchacha20poly1305_ietf_encrypt(message, aad, null, nonce, key);
  }

  function open(ciphertext, aad, nonce, key) {
    return lib().crypto_aead_xchacha20poly1305_ietf_decrypt(null, ciphertext, aad, nonce, key);
  }

  // Both devices of a conversation name it by the same two ids, whichever
  // device it is and however the ids were written.
  function sortedIdPair(idA, idB) {
    return [String(idA).toLowerCase(), String(idB).toLowerCase()].sort();
  }

  // ---------------------------------------------------------------------
  // Canonical JSON, associated data, envelope ID, armor
  // ---------------------------------------------------------------------

  function canonicalJSON(value) {
    if (Array.isArray(value)) {
      return '[' + value.map((v) => (v === undefined ? 'null' : canonicalJSON(v))).join(',') + ']';
    }
    if (isObject(value)) {
      const parts = [];
      for (const key of Object.keys(value).sort()) {
        if (value[key] === undefined) continue;
        parts.push(JSON.stringify(key) + ':' + canonicalJSON(value[key]));
      }
      return '{' + parts.join(',') + '}';
    }
    return JSON.stringify(value);
  }

  function kdfForAAD(doc) {
    return {
      algorithm: doc.kdf.algorithm,
      memlimit: doc.kdf.memlimit,
      opslimit: doc.kdf.opslimit,
      salt: doc.kdf.salt,
    };
  }

  function buildAADV2(doc) {
    return utf8(
      canonicalJSON({
        content: { algorithm: doc.content.algorithm, nonce: doc.content.nonce },
        created_at: doc.created_at,
        kdf: kdfForAAD(doc),
        mode: doc.mode,
        schema: doc.schema,
        version: doc.version,
        wrap: { algorithm: doc.wrap.algorithm, nonce: doc.wrap.nonce },
      })
    );
  }

  function buildAADV1(doc) {
    return utf8(
      canonicalJSON({
        aead: { algorithm: doc.aead.algorithm, nonce: doc.aead.nonce },
        created_at: doc.created_at,
        kdf: kdfForAAD(doc),
        mode: doc.mode,
        schema: doc.schema,
        version: doc.version,
      })
    );
  }

  function computeEnvelopeId(doc) {
    return lib().to_hex(lib().crypto_hash_sha256(utf8(canonicalJSON(doc))));
  }

  function vaultArmor(doc) {
    const prefix = doc.schema === SCHEMA_V1 ? VAULT_TEXT_PREFIX_V1 : VAULT_TEXT_PREFIX_V2;
    return prefix + b64(utf8(canonicalJSON(doc)));
  }

  function vaultFileText(doc) {
    return JSON.stringify(doc, null, 2);
  }

  // ---------------------------------------------------------------------
  // Lock
  // ---------------------------------------------------------------------

  function orFresh(bytes, length) {
    return bytes === undefined || bytes === null ? lib().randombytes_buf(length) : bytes;
  }

  function orDefault(limit, fallback) {
    return limit === undefined || limit === null || limit === 0 ? fallback : limit;
  }

  function hasLength(bytes, length) {
    return bytes instanceof Uint8Array && bytes.length === length;
  }

  function checkLockText(o) {
    if (typeof o.plaintext !== 'string' || o.plaintext.length === 0) {
      throw new Error('Type a message before encrypting');
    }
    if (typeof o.password !== 'string' || o.password.length === 0) {
      throw new Error('Type a phrase before encrypting');
    }
    if (o.mode !== 'self' && o.mode !== 'share') throw new Error('Pick a mode first');
  }

  function checkLockLimits(opslimit, memlimit, plaintext) {
    if (!(opslimit >= MIN_OPSLIMIT && opslimit <= MAX_OPSLIMIT)) {
      throw new Error('opslimit out of range');
    }
    if (!(memlimit >= MIN_MEMLIMIT && memlimit <= MAX_MEMLIMIT)) {
      throw new Error('memlimit out of range');
    }
    const bytes = utf8(plaintext);
    if (bytes.length > MAX_PLAINTEXT_BYTES) {
      wipe(bytes);
      throw new Error('Message too large (max ' + MAX_PLAINTEXT_BYTES / 1024 + ' KiB)');
    }
    return bytes;
  }

  function newDocumentHead(schema, mode, opslimit, memlimit, salt) {
    return {
      schema,
      version: VERSION,
      created_at: new Date().toISOString(),
      mode,
      kdf: { algorithm: KDF_ALG, opslimit, memlimit, salt: b64(salt) },
    };
  }

  function encryptVaultV2(options) {
    const o = options || {};
    checkLockText(o);
    const salt = orFresh(o.salt, SALT_BYTES);
    const wrapNonce = orFresh(o.wrapNonce, NONCE_BYTES);
    const contentNonce = orFresh(o.contentNonce, NONCE_BYTES);
    const vaultKey = orFresh(o.vaultKey, KEY_BYTES);
    if (!hasLength(salt, SALT_BYTES)) throw new Error('Invalid salt (must be 16 bytes)');
    if (!hasLength(wrapNonce, NONCE_BYTES)) throw new Error('Invalid wrap nonce (must be 24 bytes)');
    if (!hasLength(contentNonce, NONCE_BYTES)) {
      throw new Error('Invalid content nonce (must be 24 bytes)');
    }
    if (!hasLength(vaultKey, KEY_BYTES)) throw new Error('Invalid vault_key (must be 32 bytes)');
    const opslimit = orDefault(o.opslimit, DEFAULT_OPSLIMIT);
    const memlimit = orDefault(o.memlimit, DEFAULT_MEMLIMIT);
    const message = checkLockLimits(opslimit, memlimit, o.plaintext);
    try {
      const wrapKey = deriveVaultKey(o.password, salt, opslimit, memlimit);
      const doc = newDocumentHead(SCHEMA_V2, o.mode, opslimit, memlimit, salt);
      doc.wrap = { algorithm: AEAD_ALG, nonce: b64(wrapNonce), wrapped_key: '' };
      doc.content = { algorithm: AEAD_ALG, nonce: b64(contentNonce), ciphertext: '' };
      const aad = buildAADV2(doc);
      try {
        doc.wrap.wrapped_key = b64(seal(vaultKey, aad, wrapNonce, wrapKey));
      } finally {
        wipe(wrapKey);
      }
      try {
        doc.content.ciphertext = b64(seal(message, aad, contentNonce, vaultKey));
      } finally {
        wipe(vaultKey);
      }
      return doc;
    } finally {
      wipe(message);
    }
  }

  function encryptVaultV1(options) {
    const o = options || {};
    checkLockText(o);
    const salt = orFresh(o.salt, SALT_BYTES);
    const nonce = orFresh(o.nonce, NONCE_BYTES);
    if (!hasLength(salt, SALT_BYTES)) throw new Error('Invalid salt (must be 16 bytes)');
    if (!hasLength(nonce, NONCE_BYTES)) throw new Error('Invalid nonce (must be 24 bytes)');
    const opslimit = orDefault(o.opslimit, DEFAULT_OPSLIMIT);
    const memlimit = orDefault(o.memlimit, DEFAULT_MEMLIMIT);
    const message = checkLockLimits(opslimit, memlimit, o.plaintext);
    try {
      const key = deriveVaultKey(o.password, salt, opslimit, memlimit);
      const doc = newDocumentHead(SCHEMA_V1, o.mode, opslimit, memlimit, salt);
      doc.aead = { algorithm: AEAD_ALG, nonce: b64(nonce), ciphertext: '' };
      try {
        doc.aead.ciphertext = b64(seal(message, buildAADV1(doc), nonce, key));
      } finally {
        wipe(key);
      }
      return doc;
    } finally {
      wipe(message);
    }
  }

  // ---------------------------------------------------------------------
  // Open: structural checks, then decryption
  // ---------------------------------------------------------------------

  function enforceKdfCaps(kdf) {
    if (!isObject(kdf)) throw new Error('Vault malformed: missing kdf section');
    if (kdf.algorithm !== KDF_ALG) {
      throw new Error('Unsupported KDF algorithm: ' + shortenQuoted(kdf.algorithm));
    }
    const ops = kdf.opslimit;
    if (typeof ops !== 'number' || !(ops >= MIN_OPSLIMIT && ops <= MAX_OPSLIMIT)) {
      throw new Error('KDF opslimit out of range (1-10)');
    }
    const mem = kdf.memlimit;
    if (typeof mem !== 'number' || !(mem >= MIN_MEMLIMIT && mem <= MAX_MEMLIMIT)) {
      throw new Error('KDF memlimit out of range (8-256 MiB)');
    }
    if (typeof kdf.salt !== 'string') throw new Error('Vault malformed: kdf.salt must be a string');
  }

  function validateCommonVaultFields(doc) {
    if (typeof doc.version !== 'string') throw new Error('Vault malformed: missing version');
    if (typeof doc.created_at !== 'string') throw new Error('Vault malformed: missing created_at');
    if (doc.mode !== 'self' && doc.mode !== 'share') {
      throw new Error('Vault malformed: mode must be "self" or "share"');
    }
    enforceKdfCaps(doc.kdf);
  }

  function member(obj, key) {
    return isObject(obj) ? obj[key] : undefined;
  }

  function requireText(value, what) {
    if (typeof value !== 'string') throw new Error('Vault malformed: missing ' + what);
  }

  function validateVaultSchemaV2(doc) {
    const wrapAlg = member(doc.wrap, 'algorithm');
    if (wrapAlg !== AEAD_ALG) throw new Error('Unsupported wrap algorithm: ' + shortenQuoted(wrapAlg));
    requireText(doc.wrap.nonce, 'wrap.nonce');
    requireText(doc.wrap.wrapped_key, 'wrap.wrapped_key');
    const contentAlg = member(doc.content, 'algorithm');
    if (contentAlg !== AEAD_ALG) {
      throw new Error('Unsupported content algorithm: ' + shortenQuoted(contentAlg));
    }
    requireText(doc.content.nonce, 'content.nonce');
    requireText(doc.content.ciphertext, 'content.ciphertext');
  }

  function validateVaultSchemaV1(doc) {
    const alg = member(doc.aead, 'algorithm');
    if (alg !== AEAD_ALG) throw new Error('Unsupported AEAD algorithm: ' + shortenQuoted(alg));
    requireText(doc.aead.nonce, 'aead.nonce');
    requireText(doc.aead.ciphertext, 'aead.ciphertext');
  }

  function requirePhrase(password) {
    if (typeof password !== 'string' || password.length === 0) throw new Error('Type the phrase');
  }

  function checkCiphertextSize(ciphertext) {
    if (ciphertext.length === 0) throw new Error('Vault malformed: empty ciphertext');
    if (ciphertext.length > MAX_CIPHERTEXT_BYTES) {
      throw new Error('Vault too large (max ' + MAX_CIPHERTEXT_BYTES / 1024 + ' KiB)');
    }
  }

  function decodeMessage(bytes) {
    try {
      return decodeUtf8(bytes);
    } catch (_) {
      throw new Error('Decrypted bytes are not valid UTF-8 (vault may be corrupted)');
    } finally {
      wipe(bytes);
    }
  }

  function decryptVaultV2(doc, password) {
    validateCommonVaultFields(doc);
    validateVaultSchemaV2(doc);
    requirePhrase(password);
    const salt = unb64(doc.kdf.salt);
    const wrapNonce = unb64(doc.wrap.nonce);
    const wrapped = unb64(doc.wrap.wrapped_key);
    const contentNonce = unb64(doc.content.nonce);
    const ciphertext = unb64(doc.content.ciphertext);
    if (salt.length !== SALT_BYTES) throw new Error('Vault malformed: salt length');
    if (wrapNonce.length !== NONCE_BYTES) throw new Error('Vault malformed: wrap nonce length');
    if (contentNonce.length !== NONCE_BYTES) {
      throw new Error('Vault malformed: content nonce length');
    }
    if (wrapped.length !== KEY_BYTES + TAG_BYTES) {
      throw new Error('Vault malformed: wrapped_key length (got ' + wrapped.length + ')');
    }
    checkCiphertextSize(ciphertext);
    const wrapKey = deriveVaultKey(password, salt, doc.kdf.opslimit, doc.kdf.memlimit);
    const aad = buildAADV2(doc);
    let vaultKey;
    try {
      vaultKey = open(wrapped, aad, wrapNonce, wrapKey);
    } catch (_) {
      throw new Error('Could not decrypt: wrong phrase or tampered vault');
    } finally {
      wipe(wrapKey);
    }
    let message;
    try {
      if (vaultKey.length !== KEY_BYTES) {
        throw new Error('Vault malformed: unwrapped vault_key is not 32 bytes');
      }
      try {
        message = open(ciphertext, aad, contentNonce, vaultKey);
      } catch (_) {
        throw new Error('Could not decrypt: vault content was tampered with');
      }
    } finally {
      wipe(vaultKey);
    }
    return decodeMessage(message);
  }

  function decryptVaultV1(doc, password) {
    validateCommonVaultFields(doc);
    validateVaultSchemaV1(doc);
    requirePhrase(password);
    const salt = unb64(doc.kdf.salt);
    const nonce = unb64(doc.aead.nonce);
    const ciphertext = unb64(doc.aead.ciphertext);
    if (salt.length !== SALT_BYTES) throw new Error('Vault malformed: salt length');
    if (nonce.length !== NONCE_BYTES) throw new Error('Vault malformed: nonce length');
    checkCiphertextSize(ciphertext);
    const key = deriveVaultKey(password, salt, doc.kdf.opslimit, doc.kdf.memlimit);
    let message;
    try {
      message = open(ciphertext, buildAADV1(doc), nonce, key);
    } catch (_) {
      throw new Error('Could not decrypt: wrong phrase or tampered vault');
    } finally {
      wipe(key);
    }
    return decodeMessage(message);
  }

  function decryptVault(args) {
    const doc = args ? args.vault : undefined;
    const password = args ? args.password : undefined;
    if (!isObject(doc)) throw new Error('Vault malformed: not an object');
    if (doc.schema === SCHEMA_V2) return decryptVaultV2(doc, password);
    if (doc.schema === SCHEMA_V1) return decryptVaultV1(doc, password);
    throw new Error(
      'Unsupported vault schema: "' +
        shortenQuoted(doc.schema) +
        '" (expected ' +
        SCHEMA_V2 +
        ' or ' +
        SCHEMA_V1 +
        ')'
    );
  }

  // ---------------------------------------------------------------------
  // Reading what the user dropped, picked or pasted
  // ---------------------------------------------------------------------

  function parseRecoverySheet(text) {
    const begin = text.indexOf(SHEET_BEGIN);
    const end = text.indexOf(SHEET_END);
    if (begin < 0 || end < 0 || end <= begin) return undefined;
    const inner = text.slice(begin + SHEET_BEGIN.length, end).trim();
    try {
      return { value: JSON.parse(inner) };
    } catch (_) {
      throw new Error('Recovery sheet found but the embedded vault JSON is malformed');
    }
  }

  function parseArmor(text) {
    let prefix = null;
    if (text.startsWith(VAULT_TEXT_PREFIX_V2)) prefix = VAULT_TEXT_PREFIX_V2;
    else if (text.startsWith(VAULT_TEXT_PREFIX_V1)) prefix = VAULT_TEXT_PREFIX_V1;
    if (prefix === null) return undefined;
    let bytes;
    try {
      bytes = unb64(text.slice(prefix.length));
    } catch (_) {
      throw new Error('Vault text format is invalid');
    }
    return { value: JSON.parse(decodeUtf8(bytes)) };
  }

  function parseVaultInput(text) {
    const trimmed = String(text === undefined || text === null ? '' : text).trim();
    if (trimmed.length === 0) throw new Error('Paste a vault first');
    const sheet = parseRecoverySheet(trimmed);
    if (sheet) return sheet.value;
    const armor = parseArmor(trimmed);
    if (armor) return armor.value;
    try {
      return JSON.parse(trimmed);
    } catch (_) {
      throw new Error(
        'Could not parse vault. Drop the .vault.json file or the recovery sheet .txt file.'
      );
    }
  }

  // ---------------------------------------------------------------------
  // Recovery sheet and file names
  // ---------------------------------------------------------------------

  function fileStamp(date) {
    return date.toISOString().replace(/[:.]/g, '-').replace('T', '_').replace('Z', '');
  }

  function vaultFileName(date) {
    return 'vault-' + fileStamp(date) + '.vault.json';
  }

  function recoveryFileName(date) {
    return 'vault-recovery-' + fileStamp(date) + '.txt';
  }

  // The name a recovery sheet prints and a send to a peer uses.
  function printedVaultName(date) {
    return 'vault-' + date.toISOString().slice(0, 10) + '.vault.json';
  }

  function slices(text, width) {
    const out = [];
    for (let i = 0; i < text.length; i += width) out.push(text.slice(i, i + width));
    if (out.length === 0) out.push('');
    return out;
  }

  function sheetRecipe(doc) {
    const nonceNote = ' (24-byte nonce, 16-byte tag)';
    const lines = [];
    const at = (indent, text) => lines.push(' '.repeat(indent) + text);
    if (doc.schema === SCHEMA_V1) {
      at(6, 'Encryption:' + ' '.repeat(4) + doc.aead.algorithm + nonceNote);
    } else {
      at(6, 'Wrap (vault key): ' + doc.wrap.algorithm + nonceNote);
      at(6, 'Content:' + ' '.repeat(10) + doc.content.algorithm + nonceNote);
    }
    const mib = Math.round(doc.kdf.memlimit / MIB);
    at(6, 'Phrase mix:' + ' '.repeat(4) + doc.kdf.algorithm + ' (work units ' +
      doc.kdf.opslimit + ', memory ' + mib + ' MiB)');
    at(0, '');
    at(2, 'Your scramble code (salt, base64url):');
    at(6, doc.kdf.salt);
    at(0, '');
    const block = (label, value) => {
      at(2, label);
      for (const s of slices(value, 64)) at(6, s);
    };
    if (doc.schema === SCHEMA_V1) {
      block('Your secret number (nonce, base64url):', doc.aead.nonce);
      at(0, '');
      block('Encrypted message (ciphertext, base64url):', doc.aead.ciphertext);
    } else {
      block('Wrap nonce (base64url):', doc.wrap.nonce);
      at(0, '');
      block('Wrapped vault key (base64url):', doc.wrap.wrapped_key);
      at(0, '');
      block('Content nonce (base64url):', doc.content.nonce);
      at(0, '');
      block('Encrypted message (ciphertext, base64url):', doc.content.ciphertext);
    }
    return lines;
  }

  function buildRecoverySheet(doc, printedName, envelopeId) {
    const double = '='.repeat(54);
    const single = '-'.repeat(54);
    const web = 'https://' + WEB_EDITION_HOST;
    const mode = doc.mode === 'share' ? 'share with someone' : 'just for yourself';
    const lines = [
      double, 'KAP-DORN-VX VAULT  RECOVERY SHEET', double, '',
      'Locked at: ' + doc.created_at,
      'Made on:   ' + WEB_EDITION_HOST + '/chat', '',
      single, 'TO OPEN THIS LATER, YOU NEED TWO THINGS:', single, '',
      '  1. THE LOCKED BOX FILE',
      '     File name:  ' + printedName,
      '     Save this file. Email it to yourself. Put it on a USB drive.',
      '     The file is in your downloads folder.', '',
      '  2. YOUR SECRET PHRASE',
      '     This is the phrase you typed.',
      '     We do not know it. We do not store it.',
      '     If you forget it, the box CANNOT be opened. There is no recovery.', '',
      single, 'EVERYTHING BELOW IS ALREADY INSIDE THE BOX.',
      'You do NOT need to save it separately.', 'It is here only for your records.', single, '',
      '  Box name (envelope ID):',
      '      ' + envelopeId, '',
      '  Box style:' + ' '.repeat(9) + doc.schema,
      '  Made by version:' + ' '.repeat(3) + doc.version,
      '  Mode:' + ' '.repeat(14) + mode, '',
      '  Lock recipe:',
    ].concat(sheetRecipe(doc), [
      '', single, 'HOW TO OPEN THIS BOX AGAIN:', single, '',
      '  1. Go to:' + ' '.repeat(4) + web + '/chat',
      '  2. Drop EITHER the .vault.json file OR this recovery sheet onto',
      '     the page. (This sheet contains the full box at the bottom.)',
      '  3. Type your secret phrase.',
      '  4. Click "Open it!"', '',
      single, 'THE LOCKED BOX (machine-readable copy)', single, '',
      'If you lost the .vault.json file, you can paste this entire recovery',
      'sheet into the Open box on the page. The page will find the box',
      'content between the markers below automatically.', '',
      SHEET_BEGIN,
    ], vaultFileText(doc).split('\n'), [
      SHEET_END, '',
      single, 'HOW TO VERIFY THIS PAGE IS HONEST:', single, '',
      '  1. Go to:' + ' '.repeat(4) + web + '/verify',
      '  2. Compare the SHA-256 of /chat/chat.js and /chat/sodium.js',
      '     against the signed integrity record.',
      '  3. If they match, the JavaScript is the published, signed version.', '',
      double,
    ]);
    return lines.join('\n') + '\n';
  }

  // ---------------------------------------------------------------------
  // Downloads and clipboard (the host glue turns these into native dialogs)
  // ---------------------------------------------------------------------

  // The host glue answers a download link that it saved through the host
  // with this event on the link, its detail the save's outcome: { saved,
  // path } once the dialog was answered, or { error } when the save failed.
  // A plain browser's own download answers nothing.
  const SAVE_OUTCOME_EVENT = 'uvo-save-outcome';

  // `page` is the document that holds the panels; `onOutcome`, when given,
  // receives the file name and the save's outcome.
  function offerDownload(page, fileName, mime, text, onOutcome) {
    const url = URL.createObjectURL(new Blob([text], { type: mime }));
    const link = page.createElement('a');
    link.href = url;
    link.download = fileName;
    if (onOutcome) link.addEventListener(SAVE_OUTCOME_EVENT, (ev) => onOutcome(fileName, ev.detail || {}));
    page.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 1000);
  }

  function downloadVault(doc, page = root.document, onOutcome = null) {
    offerDownload(page, vaultFileName(new Date()), 'application/json', vaultFileText(doc), onOutcome);
  }

  function downloadRecoverySheet(doc, printedName, envelopeId, page = root.document, onOutcome = null) {
    offerDownload(
      page,
      recoveryFileName(new Date()),
      'text/plain;charset=utf-8',
      buildRecoverySheet(doc, printedName, envelopeId),
      onOutcome
    );
  }

  function copyVaultText(doc) {
    const clip = root.navigator && root.navigator.clipboard;
    if (!clip || typeof clip.writeText !== 'function') {
      return Promise.reject(new Error('Clipboard API not available'));
    }
    return clip.writeText(vaultArmor(doc));
  }

  // ---------------------------------------------------------------------
  // Chat envelopes: key derivation and the portable reader
  // ---------------------------------------------------------------------

  // The conversation key: BLAKE2b-256 over the phrase, the label and the two
  // ids in sorted order, so both devices derive the same key.
  function deriveChatKey(phrase, idA, idB) {
    const ids = sortedIdPair(idA, idB);
    const phraseBytes = utf8(phrase);
    const tail = utf8(CHAT_KEY_LABEL + ids[0] + ':' + ids[1]);
    const joined = new Uint8Array(phraseBytes.length + tail.length);
    joined.set(phraseBytes, 0);
    joined.set(tail, phraseBytes.length);
    try {
      return lib().crypto_generichash(KEY_BYTES, joined, null);
    } finally {
      wipe(joined);
      wipe(phraseBytes);
    }
  }

  function readPortableEnvelope(raw) {
    const text = String(raw === undefined || raw === null ? '' : raw).trim();
    if (text.length === 0 || text[0] !== '{') return null;
    let env;
    try {
      env = JSON.parse(text);
    } catch (_) {
      return null;
    }
    if (!isObject(env) || env.schema !== CHAT_ENVELOPE_SCHEMA) return null;
    return env;
  }

  function tryDecryptChatEnvelope(raw, phrase) {
    const env = readPortableEnvelope(raw);
    if (env === null) return null;
    if (!Array.isArray(env.ids) || env.ids.length !== 2) {
      throw new Error("Chat envelope missing 'ids' pair");
    }
    if (typeof env.nonce !== 'string' || typeof env.ct !== 'string') {
      throw new Error("Chat envelope missing 'nonce' or 'ct'");
    }
    if (typeof phrase !== 'string' || phrase.length === 0) {
      throw new Error('Type the shared phrase to decrypt the chat message');
    }
    const ids = sortedIdPair(env.ids[0], env.ids[1]);
    const key = deriveChatKey(phrase, ids[0], ids[1]);
    let plain;
    try {
      let nonce, ct;
      try {
        nonce = unb64(env.nonce);
        ct = unb64(env.ct);
      } catch (_) {
        throw new Error('Chat envelope base64 malformed');
      }
      try {
        plain = open(ct, null, nonce, key);
      } catch (_) {
        throw new Error('Wrong phrase (AEAD auth tag mismatch)');
      }
    } finally {
      wipe(key);
    }
    let plaintext;
    try {
      plaintext = decodeUtf8(plain);
    } finally {
      wipe(plain);
    }
    const meta =
      'Schema: ' + CHAT_ENVELOPE_SCHEMA + '  |  Participants: ' +
      ids[0].slice(0, 8) + '\u2026 \u2194 ' + ids[1].slice(0, 8) + '\u2026';
    return { plaintext, meta };
  }

  // ---------------------------------------------------------------------
  // Self-test and phrase strength
  // ---------------------------------------------------------------------

  const SELF_TEST_MESSAGE = 'self-test: hello world';
  const SELF_TEST_PHRASE = 'self-test phrase: quiet harbour lantern';
  const SELF_TEST_WRONG_PHRASE = 'self-test phrase: quiet harbour lanterns';

  function flipFirstCiphertextBit(doc) {
    const copy = JSON.parse(JSON.stringify(doc));
    const ct = unb64(copy.content.ciphertext);
    ct[0] ^= 1;
    copy.content.ciphertext = b64(ct);
    return copy;
  }

  function runSelfTest() {
    const quick = LOCK_PRESETS.quick;
    const base = {
      plaintext: SELF_TEST_MESSAGE,
      password: SELF_TEST_PHRASE,
      mode: 'self',
      opslimit: quick.opslimit,
      memlimit: quick.memlimit,
    };
    const v2 = encryptVaultV2(base);
    if (v2.schema !== SCHEMA_V2) throw new Error('Self-test: V2 encrypt produced wrong schema');
    if (decryptVault({ vault: v2, password: SELF_TEST_PHRASE }) !== SELF_TEST_MESSAGE) {
      throw new Error('Self-test: V2 round-trip mismatch');
    }
    if (opens(v2, SELF_TEST_WRONG_PHRASE)) {
      throw new Error('Self-test: V2 wrong-phrase check failed (a wrong phrase opened the vault)');
    }
    if (opens(flipFirstCiphertextBit(v2), SELF_TEST_PHRASE)) {
      throw new Error('Self-test: V2 tamper check failed');
    }
    const v1 = encryptVaultV1(base);
    if (v1.schema !== SCHEMA_V1) throw new Error('Self-test: V1 encrypt produced wrong schema');
    if (decryptVault({ vault: v1, password: SELF_TEST_PHRASE }) !== SELF_TEST_MESSAGE) {
      throw new Error('Self-test: V1 legacy round-trip mismatch');
    }
  }

  function opens(doc, password) {
    try {
      decryptVault({ vault: doc, password });
      return true;
    } catch (_) {
      return false;
    }
  }

  // The library quietly swaps in a pure-JavaScript build when WebAssembly
  // cannot start; that build computes wrong Argon2id results at large
  // memory limits. Swapping replaces the module's members, which drops
  // `useBackupModule`.
  function runsOnWebAssembly() {
    const core = root.libsodium;
    return (
      typeof root.WebAssembly === 'object' &&
      isObject(core) &&
      typeof core.useBackupModule === 'function'
    );
  }

  const STRENGTH_TEXTS = [
    ['too weak', 'A single word is crackable in hours. Use 4+ random words or the generator below.'],
    ['too weak', 'A single word is crackable in hours. Use 4+ random words or the generator below.'],
    ['weak', 'Still guessable offline. Try 4+ random words.'],
    ['okay', 'Usable. Longer or more words would be safer.'],
    ['okay', 'Usable. Longer or more words would be safer.'],
    ['strong', 'Good. Hard to guess.'],
    ['strong', 'Good. Hard to guess.'],
    ['very strong', 'Excellent. This is very hard to crack.'],
  ];
  const COMMON_STARTS = ['password', 'qwerty', '123', 'letmein', 'admin', 'secret', 'welcome'];

  function passwordStrength(phrase) {
    const pw = typeof phrase === 'string' ? phrase : '';
    if (pw.length === 0) return { score: 0, label: '(empty)', hint: 'Type a phrase' };
    let score = [8, 12, 16, 24].filter((n) => pw.length >= n).length;
    const classes = [/[a-z]/, /[A-Z]/, /[0-9]/, /[^a-zA-Z0-9]/].filter((re) => re.test(pw));
    score += Math.min(classes.length, 2);
    const runs = (pw.match(/[\s\-_.]+/g) || []).length;
    if (runs >= 3) score += 1;
    if (runs >= 4) score += 1;
    if (/([\s\S])\1\1/.test(pw)) score -= 2;
    const lower = pw.toLowerCase();
    if (COMMON_STARTS.some((w) => lower.startsWith(w))) score -= 4;
    if (pw.length < 8) score = Math.min(score, 1);
    if (pw.length < 12 && runs === 0) score = Math.min(score, 2);
    score = Math.max(0, Math.min(7, score));
    return { score, label: STRENGTH_TEXTS[score][0], hint: STRENGTH_TEXTS[score][1] };
  }

  function generatePassphrase() {
    const s = lib();
    const words = [];
    for (let i = 0; i < 4; i++) words.push(PASSPHRASE_WORDS[s.randombytes_uniform(180)]);
    return words.join('-') + '-' + s.randombytes_uniform(10) + s.randombytes_uniform(10);
  }

  // ---------------------------------------------------------------------
  // The panels: one function per part of the Lock and Open panels, sharing
  // the panel's context (its elements and state)
  // ---------------------------------------------------------------------

  const PANEL_IDS = [
    'vault-load-status', 'vault-encrypt-form', 'vault-encrypt-message', 'vault-mode-self',
    'vault-mode-share', 'vault-mode-headline', 'vault-mode-helper', 'vault-pw-generate',
    'vault-encrypt-password', 'vault-pw-strength', 'vault-pw-hint', 'vault-encrypt-submit',
    'vault-encrypt-status', 'vault-encrypt-result', 'vault-download-btn', 'vault-recovery-btn',
    'vault-copy-btn', 'vault-encrypt-result-envelope-id', 'vault-encrypt-result-json',
    'vault-knob-nonce-value', 'vault-regen-nonce', 'vault-knob-salt-value', 'vault-regen-salt',
    'vault-decrypt-form', 'vault-decrypt-dropzone', 'vault-decrypt-file', 'vault-decrypt-input',
    'vault-decrypt-password', 'vault-decrypt-submit', 'vault-decrypt-status',
    'vault-decrypt-result', 'vault-decrypt-result-text', 'vault-decrypt-result-meta',
    'vault-lock-preset-quick', 'vault-lock-preset-strong', 'vault-lock-preset-vault',
  ];

  const MODE_TEXTS = {
    self: ['Just for me', 'Only you will open this box. Keep the phrase somewhere safe.'],
    share: ['Share with someone', 'Send the box file and tell them the phrase another way.'],
  };

  // The salt and wrap nonce drawn ahead for the coming lock.
  function nextSaltAndNonce(panel) {
    const { state, els, on } = panel;
    function drawWrapNonce() {
      state.wrapNonce = lib().randombytes_buf(NONCE_BYTES);
      if (els['vault-knob-nonce-value']) els['vault-knob-nonce-value'].textContent = b64(state.wrapNonce);
    }
    function drawSalt() {
      state.salt = lib().randombytes_buf(SALT_BYTES);
      if (els['vault-knob-salt-value']) els['vault-knob-salt-value'].textContent = b64(state.salt);
    }
    function drawBoth() {
      drawWrapNonce();
      drawSalt();
    }
    function wire() {
      on('vault-regen-nonce', 'click', drawWrapNonce);
      on('vault-regen-salt', 'click', drawSalt);
    }
    return { drawBoth, wire };
  }

  // Who the box is for, and how strong its lock is.
  function modeAndStrength(panel) {
    const { state, els, on } = panel;
    function setMode(mode) {
      state.mode = mode === 'share' ? 'share' : 'self';
      for (const m of ['self', 'share']) {
        const btn = els['vault-mode-' + m];
        if (btn) btn.classList.toggle('vault-mode-active', m === state.mode);
      }
      if (els['vault-mode-headline']) els['vault-mode-headline'].textContent = MODE_TEXTS[state.mode][0];
      if (els['vault-mode-helper']) els['vault-mode-helper'].textContent = MODE_TEXTS[state.mode][1];
    }
    function showPreset() {
      for (const key of Object.keys(LOCK_PRESETS)) {
        const btn = els['vault-lock-preset-' + key];
        if (btn) btn.classList.toggle('vault-preset-active', key === state.preset);
      }
    }
    function setPreset(key) {
      if (Object.prototype.hasOwnProperty.call(LOCK_PRESETS, key)) state.preset = key;
      showPreset();
    }
    function currentPreset() {
      return Object.prototype.hasOwnProperty.call(LOCK_PRESETS, state.preset)
        ? LOCK_PRESETS[state.preset]
        : LOCK_PRESETS[DEFAULT_PRESET_KEY];
    }
    function wire() {
      on('vault-mode-self', 'click', () => setMode('self'));
      on('vault-mode-share', 'click', () => setMode('share'));
      setMode('self');
      for (const key of Object.keys(LOCK_PRESETS)) on('vault-lock-preset-' + key, 'click', () => setPreset(key));
      showPreset();
    }
    return { currentPreset, wire };
  }

  // The phrase field with its generator, strength meter and the Lock gate,
  // and the reveal toggles of both panels.
  function phraseField(panel) {
    const { doc, state, els, on } = panel;
    function refreshPasswordStrength() {
      const field = els['vault-encrypt-password'];
      const phrase = field ? field.value : '';
      const est = passwordStrength(phrase);
      const meter = els['vault-pw-strength'];
      const fill = meter ? meter.querySelector('.vault-pw-strength-fill') : null;
      const label = meter ? meter.querySelector('.vault-pw-strength-label') : null;
      if (fill) {
        fill.style.width = Math.round((est.score / 7) * 100) + '%';
        fill.style.background = est.score >= 5 ? '#0d7a4f' : est.score >= 3 ? '#d97706' : '#dc2626';
      }
      if (label) label.textContent = est.label;
      const submit = els['vault-encrypt-submit'];
      if (state.formsEnabled && submit) {
        const weak = est.score < MIN_STRENGTH_SCORE;
        submit.disabled = weak;
        submit.title = weak ? 'Phrase is too weak. Use 4+ random words or the generator button.' : '';
      }
      const hint = els['vault-pw-hint'];
      if (hint) {
        hint.textContent = phrase.length === 0 ? '' : est.hint;
        hint.className =
          'app-pw-hint ' + (est.score < MIN_STRENGTH_SCORE ? 'vault-pw-hint-weak' : 'vault-pw-hint-ok');
      }
    }
    function onGenerate() {
      const field = els['vault-encrypt-password'];
      if (!field) return;
      field.type = 'text';
      field.value = generatePassphrase();
      refreshPasswordStrength();
    }
    function onReveal(ev) {
      const toggle = ev.currentTarget;
      const input = doc.getElementById(toggle.getAttribute('data-vault-reveal-target'));
      if (!input) return;
      if (input.type === 'password') {
        input.type = 'text';
        toggle.textContent = 'Hide';
      } else {
        input.type = 'password';
        toggle.textContent = 'Show';
      }
    }
    function wire() {
      on('vault-pw-generate', 'click', onGenerate);
      on('vault-encrypt-password', 'input', refreshPasswordStrength);
      for (const toggle of doc.querySelectorAll('[data-vault-reveal-target]')) {
        toggle.addEventListener('click', onReveal);
      }
    }
    return { refreshPasswordStrength, wire };
  }

  // Runs work from a zero-delay timer, so that the status paints first, with
  // the button disabled meanwhile; a failure shows as the status. The
  // earlier result card goes at the start: whatever it showed belongs to the
  // earlier action, and a failure leaves it gone, so that nothing on screen
  // (nor its Save button) passes for the outcome of this one.
  function runSubmit(panel, ev, submitId, statusId, pendingText, work, resultId) {
    ev.preventDefault();
    const submit = panel.els[submitId];
    const status = panel.els[statusId];
    setStatus(status, pendingText, 'info');
    if (panel.els[resultId]) panel.els[resultId].classList.add('vault-hidden');
    submit.disabled = true;
    setTimeout(() => {
      try {
        work();
      } catch (err) {
        setStatus(status, errorText(err), 'err');
      } finally {
        submit.disabled = false;
      }
    }, 0);
  }

  // What a save through the host came to, as the Lock panel's status says it.
  function saveOutcomeStatus(what, fileName, outcome) {
    if (outcome.error !== undefined) return ['Could not save: ' + errorText(outcome.error), 'err'];
    if (outcome.saved !== true) return ['Save cancelled.', ''];
    return [what + ' saved to ' + String(outcome.path || fileName) + '.', 'ok'];
  }

  // The Lock form and its result card.
  function lockForm(panel, knobs, choices, phrase) {
    const { state, els, on } = panel;
    // The result buttons answer in the status line above the card, which
    // may have been scrolled out of view since the lock.
    function report(text, kind) {
      const status = els['vault-encrypt-status'];
      setStatus(status, text, kind);
      if (status && status.scrollIntoView) status.scrollIntoView({ block: 'nearest' });
    }
    function reportSave(what) {
      return (fileName, outcome) => report(...saveOutcomeStatus(what, fileName, outcome));
    }
    function bindResultButtons(doc, printedName, envelopeId) {
      const bind = (id, fn) => {
        if (els[id]) els[id].onclick = fn;
      };
      bind('vault-download-btn', () => downloadVault(doc, panel.doc, reportSave('Vault file')));
      bind('vault-recovery-btn', () =>
        downloadRecoverySheet(doc, printedName, envelopeId, panel.doc, reportSave('Recovery sheet'))
      );
      bind('vault-copy-btn', () =>
        copyVaultText(doc).then(
          () => report('Copied vault text to clipboard', 'ok'),
          (err) => report('Could not copy: ' + errorText(err), 'err')
        )
      );
    }
    function lockNow() {
      const messageField = els['vault-encrypt-message'];
      const phraseField = els['vault-encrypt-password'];
      const password = phraseField.value;
      const preset = choices.currentPreset();
      if (passwordStrength(password).score < MIN_STRENGTH_SCORE) {
        throw new Error(
          'Phrase is too weak to lock. Use 4+ random words or click the generator button.'
        );
      }
      const doc = encryptVault({
        plaintext: messageField.value,
        password,
        mode: state.mode,
        salt: state.salt,
        wrapNonce: state.wrapNonce,
        opslimit: preset.opslimit,
        memlimit: preset.memlimit,
      });
      messageField.value = '';
      phraseField.value = '';
      const envelopeId = computeEnvelopeId(doc);
      const printedName = printedVaultName(new Date());
      knobs.drawBoth();
      phrase.refreshPasswordStrength();
      els['vault-encrypt-result-json'].textContent = vaultFileText(doc);
      els['vault-encrypt-result-envelope-id'].textContent = envelopeId;
      els['vault-encrypt-result'].classList.remove('vault-hidden');
      bindResultButtons(doc, printedName, envelopeId);
      const status = els['vault-encrypt-status'];
      setStatus(status, 'Locked! Save the box file and remember your secret phrase.', 'ok');
      // The card starts below the form, out of view in a window of the
      // default size: the status line goes to the top, the card under it.
      if (status.scrollIntoView) status.scrollIntoView({ block: 'start' });
    }
    function wire() {
      on('vault-encrypt-form', 'submit', (ev) =>
        runSubmit(panel, ev, 'vault-encrypt-submit', 'vault-encrypt-status', 'Encrypting...', lockNow,
          'vault-encrypt-result')
      );
    }
    return { wire };
  }

  // The Open form: its drop zone and file input, the chat-envelope fast
  // path, the vault, and the result card.
  function openForm(panel) {
    const { els, on } = panel;
    function showOpened(text, meta, okText) {
      els['vault-decrypt-password'].value = '';
      els['vault-decrypt-result-text'].textContent = text;
      els['vault-decrypt-result'].classList.remove('vault-hidden');
      els['vault-decrypt-result-meta'].textContent = meta;
      setStatus(els['vault-decrypt-status'], okText, 'ok');
    }
    function openNow() {
      const boxText = els['vault-decrypt-input'].value;
      const phrase = els['vault-decrypt-password'].value;
      const chat = tryDecryptChatEnvelope(boxText, phrase);
      if (chat) {
        showOpened(chat.plaintext, chat.meta, 'Chat message decrypted');
        return;
      }
      const doc = parseVaultInput(boxText);
      const message = decryptVault({ vault: doc, password: phrase });
      const meta = [
        'Mode: ' + (doc.mode === 'share' ? 'shared with you' : 'your own note'),
        'Created: ' + doc.created_at,
        'Schema: ' + doc.schema + ' v' + doc.version,
      ].join('  |  ');
      showOpened(message, meta, 'Decrypted successfully');
    }
    function loadFile(file) {
      if (!file) return;
      const status = els['vault-decrypt-status'];
      const reader = new FileReader();
      reader.onload = () => {
        els['vault-decrypt-input'].value = String(reader.result);
        setStatus(status, 'Loaded ' + file.name + '. Now type the password.', 'info');
      };
      reader.onerror = () => setStatus(status, 'Could not read file', 'err');
      reader.readAsText(file, 'utf-8');
    }
    function wireDropZone() {
      const zone = els['vault-decrypt-dropzone'];
      if (!zone) return;
      const hover = (ev) => {
        ev.preventDefault();
        zone.classList.add('vault-dropzone-hover');
      };
      zone.addEventListener('dragenter', hover);
      zone.addEventListener('dragover', hover);
      zone.addEventListener('dragleave', (ev) => {
        ev.preventDefault();
        zone.classList.remove('vault-dropzone-hover');
      });
      zone.addEventListener('drop', (ev) => {
        ev.preventDefault();
        zone.classList.remove('vault-dropzone-hover');
        const files = ev.dataTransfer && ev.dataTransfer.files;
        loadFile(files && files[0]);
      });
      on('vault-decrypt-file', 'change', (ev) => {
        const files = ev.target.files;
        loadFile(files && files[0]);
      });
    }
    function wire() {
      on('vault-decrypt-form', 'submit', (ev) =>
        runSubmit(panel, ev, 'vault-decrypt-submit', 'vault-decrypt-status', 'Decrypting...', openNow,
          'vault-decrypt-result')
      );
      wireDropZone();
    }
    return { wire };
  }

  function createPanels() {
    const panel = screenContext(root, null, PANEL_IDS);
    panel.state = { mode: 'self', preset: DEFAULT_PRESET_KEY, salt: null, wrapNonce: null, formsEnabled: false };
    const { state, els } = panel;
    const knobs = nextSaltAndNonce(panel);
    const choices = modeAndStrength(panel);
    const phrase = phraseField(panel);
    const sections = [knobs, choices, phrase, lockForm(panel, knobs, choices, phrase), openForm(panel)];

    // Nothing is wired before the self-test has passed.
    function enable() {
      if (els['vault-decrypt-submit']) els['vault-decrypt-submit'].disabled = false;
      if (els['vault-encrypt-submit']) els['vault-encrypt-submit'].disabled = false;
      state.formsEnabled = true;
      setStatus(els['vault-load-status'], 'Ready', 'ok');
      knobs.drawBoth();
      for (const section of sections) section.wire();
      phrase.refreshPasswordStrength();
    }

    return { badge: els['vault-load-status'], enable };
  }

  function startPage() {
    const panels = createPanels();
    const badge = panels.badge;
    const s = lib();
    if (!s || typeof s.ready === 'undefined') {
      setStatus(badge, 'Crypto library failed to load. Refresh and try again.', 'err');
      return Promise.resolve();
    }
    setStatus(badge, 'Loading crypto module...', 'info');
    return Promise.resolve(s.ready).then(
      () => {
        if (!runsOnWebAssembly()) {
          setStatus(
            badge,
            'Crypto module init error: WebAssembly is unavailable (JavaScript fallback refused)',
            'err'
          );
          return;
        }
        try {
          runSelfTest();
        } catch (err) {
          setStatus(badge, 'Self-test failed: ' + errorText(err) + '. Encryption disabled.', 'err');
          return;
        }
        panels.enable();
      },
      (err) => {
        const cause = err && err.message ? err.message : String(err);
        setStatus(badge, 'Crypto module init error: ' + cause, 'err');
      }
    );
  }

  const encryptVault = encryptVaultV2;

  Object.defineProperty(root, 'uvoVault', {
    value: Object.freeze({
      SCHEMA_V2, SCHEMA_V1, VERSION, KDF_ALG, AEAD_ALG, DEFAULT_OPSLIMIT, DEFAULT_MEMLIMIT,
      MIN_OPSLIMIT, MAX_OPSLIMIT, MIN_MEMLIMIT, MAX_MEMLIMIT, SALT_BYTES, NONCE_BYTES, KEY_BYTES,
      MAX_PLAINTEXT_BYTES, MAX_CIPHERTEXT_BYTES, VAULT_TEXT_PREFIX_V2, VAULT_TEXT_PREFIX_V1,
      LOCK_PRESETS, DEFAULT_PRESET_KEY, PASSPHRASE_WORDS, MIN_STRENGTH_SCORE,
      CHAT_ENVELOPE_SCHEMA, CHAT_KEY_LABEL, WEB_EDITION_HOST,
      encryptVault, encryptVaultV2, encryptVaultV1, decryptVault, canonicalJSON, buildAADV2,
      buildAADV1, computeEnvelopeId, vaultArmor, vaultFileText, buildRecoverySheet, parseVaultInput,
      vaultFileName, recoveryFileName, printedVaultName, downloadVault, downloadRecoverySheet,
      copyVaultText, deriveChatKey, tryDecryptChatEnvelope, passwordStrength, generatePassphrase,
      runSelfTest, runsOnWebAssembly,
    }),
  });

  // The helpers that the screens' scripts share, written once here: they
  // all run after this script, and the host glue calls them only once the
  // user acts.
  Object.defineProperty(root, 'uvoPage', {
    value: Object.freeze({
      NONCE_BYTES, lib, utf8, decodeUtf8, b64, unb64, seal, open, sortedIdPair, shortenQuoted, errorText,
      shellInvoker, setStatus, screenContext, SAVE_OUTCOME_EVENT, actsAsButton, modalFocus, canTakeFocus,
    }),
  });

  if (typeof root.document !== 'undefined') {
    if (root.document.readyState === 'loading') {
      root.document.addEventListener('DOMContentLoaded', startPage);
    } else {
      startPage();
    }
  }
})(this);
