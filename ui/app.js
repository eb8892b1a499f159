/* Host glue: adapts the page to the host that runs it.
 *
 * Hosts: "shell" (the UVO application, window.__UVO__.core.invoke), "webkit"
 * (a web view with the "vaultDownload" and "vaultClipboard" handlers) and
 * "browser" (neither).
 * Elements: .app-tab, #app-panel-lock/open/pair/chat, #app-panel-wrap,
 *   #vault-encrypt-message, #vault-decrypt-submit, #vault-decrypt-file and its
 *   label, #vault-decrypt-input, #vault-decrypt-status.
 * Commands (shell host): save_vault_file, copy_to_clipboard, pick_vault_file.
 * Hooks: URL.createObjectURL / revokeObjectURL, navigator.clipboard.writeText,
 *   clicks on download links, the context menu.
 * Loads: the page's other scripts, in order, once the document has painted.
 * Window: the shell's invoker, the status line and the name of the event
 *   that tells a download link how its save went come from window.uvoPage
 *   (chat.js), which has loaded by the time the user acts.
 */
(function () {
  'use strict';

  const FOCUS_POLL_MS = 100;
  const FOCUS_POLL_LIMIT = 41;

  function hasShellBridge() {
    const shell = window.__UVO__;
    return !!(shell && shell.core && typeof shell.core.invoke === 'function');
  }

  function detectHost() {
    if (hasShellBridge()) return 'shell';
    const handlers = window.webkit && window.webkit.messageHandlers;
    if (handlers && handlers.vaultDownload) return 'webkit';
    return 'browser';
  }

  const host = detectHost();
  const webkitHandlers = (window.webkit && window.webkit.messageHandlers) || {};
  const clipboard = navigator.clipboard;
  const nativeWriteText =
    clipboard && typeof clipboard.writeText === 'function' ? clipboard.writeText.bind(clipboard) : null;

  function invoke(cmd, args) {
    return window.uvoPage.shellInvoker(window.__UVO__)(cmd, args);
  }

  const bridge = {
    // Resolves to { saved, path }: whether the file was written, and where
    // when the host says.
    saveText(filename, mime, text) {
      if (host === 'shell') {
        return invoke('save_vault_file', { payload: { filename, text } }).then((result) => ({
          saved: !!(result && result.saved === true),
          path: result && typeof result.path === 'string' ? result.path : null,
        }));
      }
      if (host === 'webkit') {
        webkitHandlers.vaultDownload.postMessage({ filename, mime: mime || 'text/plain', text });
        return Promise.resolve({ saved: true, path: null });
      }
      return Promise.resolve({ saved: false, path: null });
    },
    copyText(text) {
      if (host === 'shell') return invoke('copy_to_clipboard', { text: String(text) });
      if (host === 'webkit' && webkitHandlers.vaultClipboard) {
        webkitHandlers.vaultClipboard.postMessage({ text });
        return Promise.resolve();
      }
      if (nativeWriteText) return nativeWriteText(text);
      return Promise.reject(new Error('Clipboard not available'));
    },
    pickFile() {
      if (host !== 'shell') return Promise.resolve(null);
      return invoke('pick_vault_file').then((result) => {
        if (result && result.loaded === true) return { text: result.text, filename: result.filename };
        return null;
      });
    },
  };

  // Blobs behind the object URLs that the vault logic creates, so that a
  // download link can be read back as text during its click.
  const blobs = new Map();
  const realCreateObjectURL = URL.createObjectURL;
  const realRevokeObjectURL = URL.revokeObjectURL;
  URL.createObjectURL = function (object, ...rest) {
    const url = realCreateObjectURL.call(URL, object, ...rest);
    if (object instanceof Blob) blobs.set(String(url), object);
    return url;
  };
  URL.revokeObjectURL = function (url, ...rest) {
    blobs.delete(String(url));
    return realRevokeObjectURL.call(URL, url, ...rest);
  };

  function readBlobAsText(blob) {
    return new Promise((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result || '');
      reader.onerror = () => reject(reader.error);
      reader.readAsText(blob, 'utf-8');
    });
  }

  function findDownloadLink(node) {
    for (; node && node !== document; node = node.parentNode) {
      if (node.nodeType === 1 && node.tagName === 'A' && node.hasAttribute('download') &&
          !node.hasAttribute('data-vault-passthrough')) {
        return node;
      }
    }
    return null;
  }

  function browserDownload(url, filename) {
    const link = document.createElement('a');
    link.href = url;
    link.download = filename;
    link.setAttribute('data-vault-passthrough', '1');
    link.style.display = 'none';
    document.body.appendChild(link);
    link.click();
    document.body.removeChild(link);
  }

  // The link hears how its save went (see SAVE_OUTCOME_EVENT in chat.js),
  // so that the panel that offered it can say so.
  function reportSave(link, outcome) {
    link.dispatchEvent(new CustomEvent(window.uvoPage.SAVE_OUTCOME_EVENT, { detail: outcome }));
  }

  function handleDownloadClick(link) {
    const url = link.href;
    const filename = link.getAttribute('download') || 'vault.bin';
    const blob = blobs.get(url);
    if (!blob) {
      console.log('UVO: blob URL not in cache:', url);
      return;
    }
    readBlobAsText(blob).then((text) => {
      if (host === 'browser') {
        console.warn('UVO: no native bridge; using default download');
        browserDownload(url, filename);
        return undefined;
      }
      return bridge.saveText(filename, blob.type || 'text/plain', text).then(
        (outcome) => reportSave(link, outcome),
        (error) => {
          console.log('UVO: saveText failed:', error);
          reportSave(link, { error });
        });
    }, (error) => {
      console.log('UVO: blob read failed:', error);
      reportSave(link, { error });
    });
  }

  document.addEventListener('click', (event) => {
    const link = findDownloadLink(event.target);
    if (!link) return;
    event.preventDefault();
    event.stopPropagation();
    handleDownloadClick(link);
  }, true);

  if (host !== 'browser' && clipboard) {
    try {
      clipboard.writeText = (text) => bridge.copyText(text);
    } catch (error) {
      console.log('UVO: clipboard hook failed:', error);
    }
  }

  // The page has no context menu; Edit items stay in the application menu.
  document.addEventListener('contextmenu', (event) => event.preventDefault());

  function wireTabs() {
    const tabs = Array.from(document.querySelectorAll('.app-tab'));
    const panels = {
      lock: document.getElementById('app-panel-lock'),
      open: document.getElementById('app-panel-open'),
      pair: document.getElementById('app-panel-pair'),
      chat: document.getElementById('app-panel-chat'),
    };
    if (!tabs.length || !panels.lock || !panels.open) {
      console.log('UVO: tab switcher DOM not found');
      return;
    }
    const wrap = document.getElementById('app-panel-wrap');
    function activate(key) {
      for (const tab of tabs) tab.classList.toggle('app-tab-active', tab.getAttribute('data-app-tab') === key);
      for (const [name, panel] of Object.entries(panels)) {
        if (panel) panel.classList.toggle('app-panel-hidden', name !== key);
      }
      if (wrap) wrap.scrollTop = 0;
    }
    for (const tab of tabs) tab.addEventListener('click', () => activate(tab.getAttribute('data-app-tab')));
  }

  // The vault logic enables the Open button in the step in which its
  // self-test passes, and no phrase gate applies to it.
  function vaultReady() {
    const open = document.getElementById('vault-decrypt-submit');
    return !!(open && !open.disabled);
  }

  function wireFocus() {
    const message = document.getElementById('vault-encrypt-message');
    if (!message) return;
    let checks = 0;
    const timer = setInterval(() => {
      checks += 1;
      if (vaultReady()) {
        clearInterval(timer);
        message.focus();
      } else if (checks >= FOCUS_POLL_LIMIT) {
        clearInterval(timer);
      }
    }, FOCUS_POLL_MS);
  }

  function wireNativeFilePicker() {
    if (host !== 'shell') return;
    const label = document.querySelector('label[for="vault-decrypt-file"]');
    const box = document.getElementById('vault-decrypt-input');
    const status = document.getElementById('vault-decrypt-status');
    if (!label || !box) return;
    label.addEventListener('click', (event) => {
      event.preventDefault();
      event.stopPropagation();
      bridge.pickFile().then((file) => {
        if (!file) return;
        box.value = file.text;
        box.dispatchEvent(new Event('input', { bubbles: true }));
        window.uvoPage.setStatus(status, 'Loaded ' + (file.filename || 'file') + '. Now type the password.', 'info');
      }, (error) => {
        console.log('UVO: pickFile failed:', error);
      });
    }, true);
  }

  function setUp() {
    wireTabs();
    wireFocus();
    wireNativeFilePicker();
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', setUp);
  } else {
    setUp();
  }

  // The other scripts take a while to run (the cryptography library alone
  // is a megabyte), so they run only once the document has been drawn: the
  // window shows the page and its start-up badge meanwhile. The document
  // names them, in their order, as preloads, so that they are fetched while
  // it draws; async = false keeps that order. Scripts added in a frame
  // callback run after that frame is drawn. A hidden window draws no
  // frames, hence the timer.
  const LATER_SCRIPTS_DEADLINE_MS = 2000;

  function loadLaterScripts() {
    for (const link of document.querySelectorAll('link[rel="preload"][as="script"]')) {
      const script = document.createElement('script');
      script.src = link.getAttribute('href');
      script.async = false;
      document.body.appendChild(script);
    }
  }

  function afterFirstFrame(run) {
    let pending = true;
    const once = () => {
      if (!pending) return;
      pending = false;
      run();
    };
    if (document.visibilityState === 'hidden' || typeof window.requestAnimationFrame !== 'function') {
      once();
      return;
    }
    window.requestAnimationFrame(once);
    setTimeout(once, LATER_SCRIPTS_DEADLINE_MS);
  }

  afterFirstFrame(loadLaterScripts);
})();
