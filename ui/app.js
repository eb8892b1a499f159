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
 */
(function () {
  "use strict";

  var FOCUS_POLL_MS = 100;
  var FOCUS_POLL_LIMIT = 41;

  function hasShellBridge() {
    var shell = window.__UVO__;
    return !!(shell && shell.core && typeof shell.core.invoke === "function");
  }

  function detectHost() {
    if (hasShellBridge()) return "shell";
    var handlers = window.webkit && window.webkit.messageHandlers;
    if (handlers && handlers.vaultDownload) return "webkit";
    return "browser";
  }

  var host = detectHost();
  var webkitHandlers = (window.webkit && window.webkit.messageHandlers) || {};
  var clipboard = navigator.clipboard;
  var nativeWriteText =
    clipboard && typeof clipboard.writeText === "function" ? clipboard.writeText.bind(clipboard) : null;

  function invoke(cmd, args) {
    return window.__UVO__.core.invoke(cmd, args);
  }

  var bridge = {
    saveText: function (filename, mime, text) {
      if (host === "shell") {
        return invoke("save_vault_file", { payload: { filename: filename, text: text } }).then(
          function (result) { return !!(result && result.saved === true); });
      }
      if (host === "webkit") {
        webkitHandlers.vaultDownload.postMessage({ filename: filename, mime: mime || "text/plain", text: text });
        return Promise.resolve(true);
      }
      return Promise.resolve(false);
    },
    copyText: function (text) {
      if (host === "shell") return invoke("copy_to_clipboard", { text: String(text) });
      if (host === "webkit" && webkitHandlers.vaultClipboard) {
        webkitHandlers.vaultClipboard.postMessage({ text: text });
        return Promise.resolve();
      }
      if (nativeWriteText) return nativeWriteText(text);
      return Promise.reject(new Error("Clipboard not available"));
    },
    pickFile: function () {
      if (host !== "shell") return Promise.resolve(null);
      return invoke("pick_vault_file").then(function (result) {
        if (result && result.loaded === true) return { text: result.text, filename: result.filename };
        return null;
      });
    }
  };

  // Blobs behind the object URLs that the vault logic creates, so that a
  // download link can be read back as text during its click.
  var blobs = new Map();
  var realCreateObjectURL = URL.createObjectURL;
  var realRevokeObjectURL = URL.revokeObjectURL;
  URL.createObjectURL = function (object) {
    var url = realCreateObjectURL.apply(URL, arguments);
    if (object instanceof Blob) blobs.set(String(url), object);
    return url;
  };
  URL.revokeObjectURL = function (url) {
    blobs.delete(String(url));
    return realRevokeObjectURL.apply(URL, arguments);
  };

  function readBlobAsText(blob) {
    return new Promise(function (resolve, reject) {
      var reader = new FileReader();
      reader.onload = function () { resolve(reader.result || ""); };
      reader.onerror = function () { reject(reader.error); };
      reader.readAsText(blob, "utf-8");
    });
  }

  function findDownloadLink(node) {
    for (; node && node !== document; node = node.parentNode) {
      if (node.nodeType === 1 && node.tagName === "A" && node.hasAttribute("download") &&
          !node.hasAttribute("data-vault-passthrough")) {
        return node;
      }
    }
    return null;
  }

  function browserDownload(url, filename) {
    var link = document.createElement("a");
    link.href = url;
    link.download = filename;
    link.setAttribute("data-vault-passthrough", "1");
    link.style.display = "none";
    document.body.appendChild(link);
    link.click();
    document.body.removeChild(link);
  }

  function handleDownloadClick(link) {
    var url = link.href;
    var filename = link.getAttribute("download") || "vault.bin";
    var blob = blobs.get(url);
    if (!blob) {
      console.log("UVO: blob URL not in cache:", url);
      return;
    }
    readBlobAsText(blob).then(function (text) {
      if (host === "browser") {
        console.warn("UVO: no native bridge; using default download");
        browserDownload(url, filename);
        return;
      }
      return bridge.saveText(filename, blob.type || "text/plain", text).catch(function (error) {
        console.log("UVO: saveText failed:", error);
      });
    }, function (error) {
      console.log("UVO: blob read failed:", error);
    });
  }

  document.addEventListener("click", function (event) {
    var link = findDownloadLink(event.target);
    if (!link) return;
    event.preventDefault();
    event.stopPropagation();
    handleDownloadClick(link);
  }, true);

  if (host !== "browser" && clipboard) {
    try {
      clipboard.writeText = function (text) { return bridge.copyText(text); };
    } catch (error) {
      console.log("UVO: clipboard hook failed:", error);
    }
  }

  // The page has no context menu; Edit items stay in the application menu.
  document.addEventListener("contextmenu", function (event) { event.preventDefault(); });

  function wireTabs() {
    var tabs = Array.prototype.slice.call(document.querySelectorAll(".app-tab"));
    var panels = {
      lock: document.getElementById("app-panel-lock"),
      open: document.getElementById("app-panel-open"),
      pair: document.getElementById("app-panel-pair"),
      chat: document.getElementById("app-panel-chat")
    };
    if (!tabs.length || !panels.lock || !panels.open) {
      console.log("UVO: tab switcher DOM not found");
      return;
    }
    var wrap = document.getElementById("app-panel-wrap");
    function activate(key) {
      tabs.forEach(function (tab) {
        tab.classList.toggle("app-tab-active", tab.getAttribute("data-app-tab") === key);
      });
      Object.keys(panels).forEach(function (name) {
        if (panels[name]) panels[name].classList.toggle("app-panel-hidden", name !== key);
      });
      if (wrap) wrap.scrollTop = 0;
    }
    tabs.forEach(function (tab) {
      tab.addEventListener("click", function () { activate(tab.getAttribute("data-app-tab")); });
    });
  }

  // The vault logic enables the Open button in the step in which its
  // self-test passes, and no phrase gate applies to it.
  function vaultReady() {
    var open = document.getElementById("vault-decrypt-submit");
    return !!(open && !open.disabled);
  }

  function wireFocus() {
    var message = document.getElementById("vault-encrypt-message");
    if (!message) return;
    var checks = 0;
    var timer = setInterval(function () {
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
    if (host !== "shell") return;
    var label = document.querySelector('label[for="vault-decrypt-file"]');
    var box = document.getElementById("vault-decrypt-input");
    var status = document.getElementById("vault-decrypt-status");
    if (!label || !box) return;
    label.addEventListener("click", function (event) {
      event.preventDefault();
      event.stopPropagation();
      bridge.pickFile().then(function (file) {
        if (!file) return;
        box.value = file.text;
        box.dispatchEvent(new Event("input", { bubbles: true }));
        if (status) {
          status.textContent = "Loaded " + (file.filename || "file") + ". Now type the password.";
          status.className = "app-status app-status-info";
        }
      }, function (error) {
        console.log("UVO: pickFile failed:", error);
      });
    }, true);
  }

  function setUp() {
    wireTabs();
    wireFocus();
    wireNativeFilePicker();
  }

  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", setUp);
  } else {
    setUp();
  }
})();
