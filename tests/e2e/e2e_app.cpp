// The app as the end-to-end tests drive it: the real shell and page with a
// small command layer of the tests' own, so that bridge behaviour is seen
// without the real commands.
//   e2e_echo   answers {"name", "args"} with the arguments as received
//   e2e_fail   fails with the text in "text"
//   e2e_emit   sends the event "e2e://event" with "payload", answers null
//   e2e_later  answers "later" from another thread
//   e2e_noop   answers null
//   e2e_clipboard  writes "text" to the clipboard from another thread
//   e2e_pick   shows the open dialog titled "E2E open"; answers the path or null
//   save_vault_file, copy_to_clipboard, pick_vault_file: recorded stand-ins;
//   pick_vault_file answers what e2e_set_pick was given ({"loaded": false} at first)
//   e2e_calls  answers the recorded calls and forgets them
// UVO_E2E_FAIL_SETUP set in the environment makes the start-up step fail.
// UVO_E2E_FRAME_LOG set adds a page script that notes, at each frame the
// page draws, what it shows (window.__e2eFrames: see kFrameLog).
// UVO_E2E_HOLD_SCRIPTS set holds the scripts that the page adds until
// window.__e2eReleaseScripts() is called (see kHoldScripts).
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/run.h"

namespace {

using nlohmann::json;

struct Recorder {
  std::mutex mutex;
  json calls = json::array();
  json pick_answer = {{"loaded", false}};
};

bool handle_stand_in(Recorder& recorder, uvo::Invocation& call, const json& args) {
  std::lock_guard lock(recorder.mutex);
  if (call.name == "save_vault_file" || call.name == "copy_to_clipboard" ||
      call.name == "pick_vault_file") {
    recorder.calls.push_back({{"name", call.name}, {"args", args}});
    call.reply->resolve(call.name == "save_vault_file"   ? json{{"saved", true}}.dump()
                        : call.name == "pick_vault_file" ? recorder.pick_answer.dump()
                                                         : "null");
  } else if (call.name == "e2e_set_pick") {
    recorder.pick_answer = args.value("answer", json::object());
    call.reply->resolve("null");
  } else if (call.name == "e2e_calls") {
    call.reply->resolve(recorder.calls.dump());
    recorder.calls = json::array();
  } else {
    return false;
  }
  return true;
}

bool handle(Recorder& recorder, uvo::Invocation call, uvo::Host& host) {
  const json args = json::parse(call.args_json, nullptr, false);
  if (call.name == "e2e_echo") {
    call.reply->resolve(json{{"name", call.name}, {"args", args}}.dump());
  } else if (call.name == "e2e_fail") {
    call.reply->reject(args.value("text", std::string("failed")));
  } else if (call.name == "e2e_emit") {
    host.emit("e2e://event", args.contains("payload") ? args["payload"].dump() : "null");
    call.reply->resolve("null");
  } else if (call.name == "e2e_later") {
    std::thread([reply = call.reply] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      reply->resolve("\"later\"");
    }).detach();
  } else if (call.name == "e2e_clipboard") {
    std::thread([&host, reply = call.reply, text = args.value("text", std::string())] {
      auto written = host.write_clipboard(text);
      written ? reply->resolve("null") : reply->reject(written.error());
    }).detach();
  } else if (call.name == "e2e_pick") {
    uvo::FileDialogRequest request{
        "E2E open", {"Vault", {"json", "txt"}}, std::nullopt, std::nullopt};
    host.pick_file(std::move(request), [reply = call.reply](std::optional<uvo::DialogAnswer> got) {
      reply->resolve(got ? json(got->value).dump() : "null");
    });
  } else if (call.name == "e2e_noop") {
    call.reply->resolve("null");
  } else {
    return handle_stand_in(recorder, call, args);
  }
  return true;
}

// A frame callback runs just before its frame is drawn, so what it sees is
// what that frame shows: whether the document has been parsed, its start-up
// badge, and whether the cryptography library (the page's second script)
// has run. Its first 2,000 frames.
constexpr const char* kFrameLog = R"js((() => {
  const frames = [];
  Object.defineProperty(window, '__e2eFrames', { value: frames });
  const note = () => {
    const badge = document.getElementById('vault-load-status');
    frames.push({ at: performance.now(), parsed: badge !== null,
                  badge: badge && badge.textContent, sodium: typeof window.sodium !== 'undefined' });
    if (frames.length < 2000) requestAnimationFrame(note);
  };
  requestAnimationFrame(note);
})();)js";

// Holds each script element that the page appends, so that a test sees the
// page as it is drawn before its later scripts run; the release appends them
// in the order the page did.
constexpr const char* kHoldScripts = R"js((() => {
  const append = Node.prototype.appendChild;
  const held = [];
  Node.prototype.appendChild = function (child) {
    if (child instanceof HTMLScriptElement && child.src) {
      held.push([this, child]);
      return child;
    }
    return append.call(this, child);
  };
  Object.defineProperty(window, '__e2eReleaseScripts', {
    value: () => {
      Node.prototype.appendChild = append;
      for (const [parent, child] of held.splice(0)) append.call(parent, child);
    },
  });
})();)js";

uvo::CommandLayer test_layer(const uvo::LaunchOptions&) {
  auto recorder = std::make_shared<Recorder>();
  uvo::CommandLayer layer{[](uvo::Host&) -> uvo::Result<void> {
                            if (const char* text = std::getenv("UVO_E2E_FAIL_SETUP"))
                              return uvo::fail(std::string(text));
                            return {};
                          },
                          [recorder](uvo::Invocation call, uvo::Host& host) {
                            return handle(*recorder, std::move(call), host);
                          }};
  if (std::getenv("UVO_E2E_FRAME_LOG"))
    layer.page_scripts.push_back(kFrameLog);
  if (std::getenv("UVO_E2E_HOLD_SCRIPTS"))
    layer.page_scripts.push_back(kHoldScripts);
  return layer;
}

}  // namespace

int main(int argc, char** argv) {
  return uvo::run(argc, argv, test_layer);
}
