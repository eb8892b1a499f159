/*
 * Builds the scripts that give the page its bridge: an IPC sender, the window.__UVO__ object with
 * its core, event, clipboard and dialog parts, and a final script that freezes it. Four templates
 * get their markers replaced by JSON string literals. The results must run in the returned order,
 * because each later script reads what an earlier one defined. event_script builds the call that
 * delivers one event to the listeners the event script keeps.
 */
#include "shell/bridge_scripts.h"

#include <nlohmann/json.hpp>

namespace uvo {

namespace {

// Page calls travel as one JSON text carrying the key and the page's origin;
// the answer is a JSON text {ok, value} or {ok: false, error}.
constexpr std::string_view kIpcScript = R"JS((function () {
  "use strict";
  var channel = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers[@CHANNEL@];
  var key = @IPC_KEY@;
  function send(cmd, args) {
    if (!channel) return Promise.reject("bridge unavailable");
    var message = JSON.stringify({
      key: key, origin: window.location.origin, cmd: String(cmd),
      args: JSON.stringify(args === undefined ? {} : args)
    });
    return new Promise(function (resolve, reject) {
      channel.postMessage(message).then(function (answer) {
        if (typeof answer !== "string") return;
        var reply = JSON.parse(answer);
        if (reply.ok) resolve(reply.value); else reject(reply.error);
      }, function (error) { reject(String(error)); });
    });
  }
  Object.defineProperty(window, "__UVO_IPC__", { value: send });
})();
)JS";

// Reads window.__UVO_IPC__, so it must run after the IPC script.
constexpr std::string_view kCoreScript = R"JS((function () {
  "use strict";
  var send = window.__UVO_IPC__;
  window.__UVO__ = {
    os: @OS@,
    core: { invoke: function (cmd, args) { return send(cmd, args); } }
  };
})();
)JS";

// listen resolves to a function that removes the handler again; a handler that throws is logged
// and does not stop the rest.
constexpr std::string_view kEventScript = R"JS((function () {
  "use strict";
  var listeners = new Map();
  function listen(event, handler) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(handler);
    return Promise.resolve(function () { listeners.get(event).delete(handler); });
  }
  Object.defineProperty(window, @EVENT_ENTRY@, {
    value: function (event, payload) {
      (listeners.get(event) || []).forEach(function (handler) {
        try { handler({ event: event, payload: payload }); } catch (e) { console.error(e); }
      });
    }
  });
  window.__UVO__.event = { listen: listen };
})();
)JS";

constexpr std::string_view kClipboardScript = R"JS((function () {
  "use strict";
  var invoke = window.__UVO__.core.invoke;
  window.__UVO__.clipboardManager = {
    writeText: function (text) {
      return invoke("plugin:clipboard-manager|write_text", { text: String(text) });
    },
    readText: function () { return invoke("plugin:clipboard-manager|read_text", {}); }
  };
})();
)JS";

// Every dialog call sends its argument wrapped as {options: ...} to the command "plugin:dialog|"
// followed by the name.
constexpr std::string_view kDialogScript = R"JS((function () {
  "use strict";
  var invoke = window.__UVO__.core.invoke;
  function call(name) {
    return function (options) { return invoke("plugin:dialog|" + name, { options: options }); };
  }
  window.__UVO__.dialog = {
    message: call("message"), ask: call("ask"), confirm: call("confirm"),
    open: call("open"), save: call("save")
  };
})();
)JS";

// Runs last. Freezing the parts and making __UVO__ non-writable and non-configurable stops later
// code from replacing them, and would also block the earlier scripts from adding their parts if it
// ran first.
constexpr std::string_view kSealScript = R"JS((function () {
  "use strict";
  var shell = window.__UVO__;
  [shell.core, shell.event, shell.clipboardManager, shell.dialog, shell].forEach(Object.freeze);
  Object.defineProperty(window, "__UVO__", { value: shell, writable: false, configurable: false });
})();
)JS";

bool replace_all(std::string& text, std::string_view marker, const std::string& value) {
  bool found = false;
  for (size_t at = text.find(marker); at != std::string::npos;
       at = text.find(marker, at + value.size())) {
    text.replace(at, marker.size(), value);
    found = true;
  }
  return found;
}

std::string js_string(std::string_view text) {
  // Dumping a JSON string gives a quoted, escaped literal that JavaScript reads as the same
  // string.
  return nlohmann::json(std::string(text)).dump();
}

}  // namespace

Result<std::vector<std::string>> fill_bridge_scripts(std::string_view os_name,
                                                     std::string_view channel,
                                                     std::string_view ipc_key) {
  if (os_name.empty() || channel.empty() || ipc_key.empty())
    return fail(std::string("bridge script: empty template value"));
  std::string ipc(kIpcScript), core(kCoreScript), event(kEventScript);
  try {
    // Each template must contain its marker; the || chain stops at the first one that is missing.
    if (!replace_all(ipc, "@CHANNEL@", js_string(channel)) ||
        !replace_all(ipc, "@IPC_KEY@", js_string(ipc_key)) ||
        !replace_all(core, "@OS@", js_string(os_name)) ||
        !replace_all(event, "@EVENT_ENTRY@", js_string(kEventEntry)))
      return fail(std::string("bridge script: template marker missing"));
  } catch (const nlohmann::json::exception& e) {
    // dump throws when a value is not valid UTF-8, and that throw arrives here and is returned as
    // a failure.
    return fail(std::string("bridge script: ") + e.what());
  }
  return std::vector<std::string>{ipc,
                                  core,
                                  event,
                                  std::string(kClipboardScript),
                                  std::string(kDialogScript),
                                  std::string(kSealScript)};
}

Result<std::string> event_script(std::string_view event, std::string_view payload_json) {
  try {
    // Parsing and writing the payload again guarantees that only JSON reaches the page.
    const std::string payload = nlohmann::json::parse(payload_json).dump();
    const std::string entry(kEventEntry);
    // For event "tick" and payload {"a":1} this yields window.E && window.E("tick", {"a":1}); with
    // E being the value of kEventEntry, so nothing runs if the event script has not defined it.
    return "window." + entry + " && window." + entry + "(" + js_string(event) + ", " + payload +
           ");";
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string("event payload is not JSON: ") + e.what());
  }
}

}  // namespace uvo
