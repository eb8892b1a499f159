// uvo-cmd: the application's command layer without a window. One JSON
// request per line on stdin, {"cmd": NAME, "args": {...}}; one JSON answer
// per line on stdout, {"ok": true, "value": ...} or {"ok": false, "error":
// TEXT}, in request order.
#include <cstdio>
#include <cstring>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "built_in_settings.h"
#include "command_runtime.h"
#include "headless_host.h"
#include "json_reader.h"

namespace {

using namespace uvo;

constexpr const char* kUsage =
    "usage: uvo-cmd --data-dir DIR [options]\n"
    "Runs the application's commands without a window: one JSON request per line\n"
    "on stdin, {\"cmd\": NAME, \"args\": {...}}; one answer per line on stdout.\n"
    "\n"
    "  --data-dir DIR        the application data directory (required)\n"
    "  --keychain KIND       memory (this process only) or system (default)\n"
    "  --pick PATH           the open dialog answers this path\n"
    "  --pick-url URL        the open dialog answers this URL\n"
    "  --pick-drop           the open dialog goes away without answering\n"
    "  --save-to PATH        the save dialog answers this path\n"
    "  --save-url URL        the save dialog answers this URL\n"
    "  --save-drop           the save dialog goes away without answering\n"
    "                        (without these, both dialogs are cancelled)\n"
    "  --clipboard-fail TEXT clipboard writes fail with TEXT\n"
    "  --parallel            send every request at once instead of one by one\n"
    "  --help                this text\n";

struct Options {
  std::string data_dir;
  KeychainBackend keychain = KeychainBackend::SecretService;
  DialogScript pick;
  DialogScript save;
  std::optional<std::string> clipboard_failure;
  bool parallel = false;
};

Result<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    auto value = [&]() -> Result<std::string> {
      if (i + 1 >= argc)
        return fail(flag + " needs a value");
      return std::string(argv[++i]);
    };
    auto take = [&](auto apply) -> Result<void> {
      auto text = value();
      if (!text)
        return text.failure();
      apply(*text);
      return {};
    };
    Result<void> step;
    if (flag == "--data-dir")
      step = take([&](const std::string& v) { options.data_dir = v; });
    else if (flag == "--keychain") {
      auto text = value();
      if (!text)
        return text.failure();
      auto kind = keychain_backend_from_name(*text);
      if (!kind)
        return kind.failure();
      options.keychain = *kind;
    } else if (flag == "--pick")
      step = take([&](const std::string& v) { options.pick = {DialogScript::Mode::Path, v}; });
    else if (flag == "--pick-url")
      step = take([&](const std::string& v) { options.pick = {DialogScript::Mode::Url, v}; });
    else if (flag == "--pick-drop")
      options.pick = {DialogScript::Mode::Drop, ""};
    else if (flag == "--save-to")
      step = take([&](const std::string& v) { options.save = {DialogScript::Mode::Path, v}; });
    else if (flag == "--save-url")
      step = take([&](const std::string& v) { options.save = {DialogScript::Mode::Url, v}; });
    else if (flag == "--save-drop")
      options.save = {DialogScript::Mode::Drop, ""};
    else if (flag == "--clipboard-fail")
      step = take([&](const std::string& v) { options.clipboard_failure = v; });
    else if (flag == "--parallel")
      options.parallel = true;
    else
      return fail("unknown flag: " + flag);
    if (!step)
      return step.failure();
  }
  if (options.data_dir.empty())
    return fail(std::string("--data-dir is required"));
  return options;
}

std::string error_line(const std::string& text) {
  return nlohmann::ordered_json{{"ok", false}, {"error", text}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Turns the layer's one answer into the answer line.
class LineReply final : public Reply {
 public:
  std::future<std::string> line() { return promise_.get_future(); }
  void resolve(std::string json_text) override {
    promise_.set_value("{\"ok\":true,\"value\":" + json_text + "}");
  }
  void reject(std::string text) override { promise_.set_value(error_line(text)); }

 private:
  std::promise<std::string> promise_;
};

// Sends one request line; the future holds its answer line.
std::future<std::string> send(CommandRuntime& layer, HeadlessHost& host, const std::string& line) {
  std::promise<std::string> immediate;
  auto request = json::parse_value(line);
  if (!request || !std::holds_alternative<json::Object>(request->data)) {
    immediate.set_value(
        error_line("bad request: " + (request ? "not an object" : request.error())));
    return immediate.get_future();
  }
  const json::Value* name = request->find("cmd");
  const auto* command = name ? std::get_if<std::string>(&name->data) : nullptr;
  if (command == nullptr) {
    immediate.set_value(error_line("bad request: \"cmd\" must be a string"));
    return immediate.get_future();
  }
  const json::Value* args = request->find("args");
  auto reply = std::make_shared<LineReply>();
  auto answer = reply->line();
  Invocation invocation{*command, args ? json::dump(*args) : "{}", reply};
  if (!layer.dispatch(std::move(invocation), host)) {
    immediate.set_value(error_line("command " + *command + " not found"));
    return immediate.get_future();
  }
  return answer;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  std::ios::sync_with_stdio(false);
  auto options = parse_options(argc, argv);
  if (!options) {
    std::fprintf(stderr, "uvo-cmd: %s\n%s", options.error().c_str(), kUsage);
    return 2;
  }
  HeadlessHost host(options->data_dir);
  host.set_pick_script(options->pick);
  host.set_save_script(options->save);
  host.set_clipboard_failure(options->clipboard_failure);
  auto runtime = CommandRuntime::create(make_keychain(options->keychain), built_in_settings());
  CommandRuntime& layer = *runtime;
  if (auto started = layer.setup(host); !started) {
    std::fprintf(stderr, "uvo-cmd: start-up failed: %s\n", started.error().c_str());
    return 1;
  }
  std::vector<std::future<std::string>> pending;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos)
      continue;
    pending.push_back(send(layer, host, line));
    if (!options->parallel) {
      std::cout << pending.back().get() << std::endl;
      pending.clear();
    }
  }
  for (auto& answer : pending)
    std::cout << answer.get() << '\n';
  std::cout.flush();
  return 0;
}
