// uvo-cmd: the application's command layer without a window. One JSON
// request per line on stdin, {"cmd": NAME, "args": {...}}; one JSON answer
// per line on stdout, {"ok": true, "value": ...} or {"ok": false, "error":
// TEXT}, in request order; and every event, as it is emitted, as its own line
// {"event": NAME, "payload": {...}}.
//
// Requests run side by side: the runner reads on while earlier ones are
// still running, and prints each answer once it and all earlier ones are
// done. When stdin closes it waits for every answer, then exits; a pairing
// responder still waiting for its connection is abandoned.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/built_in_settings.h"
#include "app/command_runtime.h"
#include "app/keychain_backend.h"
#include "app/launch_options.h"
#include "base/json_text.h"
#include "pairing/invite_addr.h"
#include "shell/data_dir_lock.h"
#include "tests/app/headless_host.h"
#include "tests/app/request_line.h"
#include "tests/support/secret_ledger.h"

namespace {

using namespace uvo;

// Printed for --help, and after the error text when the flags do not parse.
constexpr const char* kUsage =
    "usage: uvo-cmd --data-dir DIR [options]\n"
    "Runs the application's commands without a window: one JSON request per line\n"
    "on stdin, {\"cmd\": NAME, \"args\": {...}}; one answer per line on stdout, in\n"
    "request order, while requests run side by side; every event as its own line\n"
    "{\"event\": NAME, \"payload\": {...}} when it happens. At the end of stdin it\n"
    "waits for every answer; pairing responders still waiting are abandoned.\n"
    "\n"
    "  --data-dir DIR        the application data directory (required); made 0700\n"
    "                        and locked as the app does, so one copy runs on it\n"
    "  --keychain KIND       memory (this process only) or system (default)\n"
    "  --keychain-wait S     how long a command waits for the keychain, in whole\n"
    "                        seconds (25 without it)\n"
    "  --keychain-prompt-wait S\n"
    "                        how long a keychain call waits for the user at the\n"
    "                        keyring's prompt (300 without it)\n"
    "  --pick PATH           the open dialog answers this path\n"
    "  --pick-url URL        the open dialog answers this URL\n"
    "  --pick-drop           the open dialog goes away without answering\n"
    "  --save-to PATH        the save dialog answers this path\n"
    "  --save-url URL        the save dialog answers this URL\n"
    "  --save-drop           the save dialog goes away without answering\n"
    "                        (without these, both dialogs are cancelled)\n"
    "  --clipboard-fail TEXT clipboard writes fail with TEXT\n"
    "  --probe-target IP:PORT\n"
    "                        where the local-address probe routes to; it sends nothing\n"
    "  --relay-host H        the relay's host name\n"
    "  --relay-port N        the relay's port\n"
    "  --relay-key-hex HEX   the relay's pinned static public key, 64 hex digits\n"
    "                        (without these, the settings this runner was built with)\n"
    "  --help                this text\n";

// Defaults apply to any flag not given: the system keychain, the built-in network settings and
// kPromptWait for the prompt wait.
struct Options {
  std::string data_dir;
  KeychainBackend keychain = KeychainBackend::SecretService;
  std::chrono::milliseconds prompt_wait = kPromptWait;
  DialogScript pick;
  DialogScript save;
  std::optional<std::string> clipboard_failure;
  NetworkSettings network = built_in_settings();
  PairingTiming timing;
};

// The length and digit checks come before std::stoul, so stoul never sees a non-digit or a number
// too long to fit. For example, "70000" passes the length check and fails the 65535 bound.
Result<std::uint16_t> port_number(const std::string& text) {
  if (text.empty() || text.size() > 5 ||
      text.find_first_not_of("0123456789") != std::string::npos || std::stoul(text) > 65535)
    return fail("--relay-port needs a number from 0 to 65535, not " + text);
  return static_cast<std::uint16_t>(std::stoul(text));
}

Result<std::string> key_hex(const std::string& text) {
  if (text.size() != 64 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    return fail("--relay-key-hex needs 64 hex digits, not " + text);
  return text;
}

// Returns the text unchanged once it parses as an IPv4 socket address.
Result<std::string> ipv4_target(const std::string& text) {
  auto addr = parse_socket_addr(text);
  if (!addr || !addr->address().is_v4())
    return fail("--probe-target needs IPV4:PORT, not " + text);
  return text;
}

// Flags are read left to right, and a later flag for the same field wins, so --pick followed by
// --pick-drop leaves Drop. The first failure ends parsing.
Result<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    // Advances i past the value it takes, so that value is never read as a flag.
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
    // A value that must pass `check` before it lands in `field`.
    auto checked = [&](auto check, auto& field) -> Result<void> {
      auto text = value();
      if (!text)
        return text.failure();
      auto good = check(*text);
      if (!good)
        return good.failure();
      field = *good;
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
    } else if (flag == "--keychain-wait")
      step = checked([&](const std::string& v) { return seconds_option(flag, v); },
                     options.timing.keychain_wait);
    else if (flag == "--keychain-prompt-wait")
      step = checked([&](const std::string& v) { return seconds_option(flag, v); },
                     options.prompt_wait);
    else if (flag == "--pick")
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
    else if (flag == "--probe-target")
      step = checked(ipv4_target, options.network.probe_target);
    else if (flag == "--relay-host")
      step = take([&](const std::string& v) { options.network.relay.host = v; });
    else if (flag == "--relay-port")
      step = checked(port_number, options.network.relay.port);
    else if (flag == "--relay-key-hex")
      step = checked(key_hex, options.network.relay.static_pk_hex);
    else
      return fail("unknown flag: " + flag);
    if (!step)
      return step.failure();
  }
  // Checked after the loop, so --data-dir may appear anywhere among the flags.
  if (options.data_dir.empty())
    return fail(std::string("--data-dir is required"));
  return options;
}

// ordered_json keeps "ok" before "error", and the replace handler substitutes invalid UTF-8
// instead of throwing, so any error text still gives one line.
std::string error_line(const std::string& text) {
  return nlohmann::ordered_json{{"ok", false}, {"error", text}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Prints answer lines in request order, each as soon as it and every earlier
// one are done, and event lines as they come. Any thread may call it.
class Output {
 public:
  // The place of the next request's answer.
  std::size_t next_slot() {
    std::lock_guard lock(mutex_);
    pending_.emplace_back();
    // Slot numbers count every request ever made, and first_pending_ is the number of the front
    // entry. For example, with slots 0 to 2 printed and none waiting, this returns 3.
    return first_pending_ + pending_.size() - 1;
  }

  void answer(std::size_t slot, std::string line) {
    std::lock_guard lock(mutex_);
    // Each slot must be answered once, and only while it is still pending.
    pending_[slot - first_pending_] = std::move(line);
    // Prints the longest run of finished answers at the front. If slot 4 finishes before slot 3,
    // it waits; when 3 finishes, both print in order.
    while (!pending_.empty() && pending_.front()) {
      print(*pending_.front());
      pending_.pop_front();
      ++first_pending_;
    }
    if (pending_.empty())
      all_printed_.notify_all();
  }

  // Events print at once, under the same mutex as answers, so lines never interleave, though an
  // event may precede an earlier request's answer. The payload is inserted as JSON text just as it
  // comes.
  void event(const EmittedEvent& event) {
    std::lock_guard lock(mutex_);
    print("{\"event\":" + json_string(event.name) + ",\"payload\":" + event.payload_json + "}");
  }

  void wait_for_every_answer() {
    std::unique_lock lock(mutex_);
    // Returns at once when nothing is pending, and the predicate covers spurious wakeups.
    all_printed_.wait(lock, [&] { return pending_.empty(); });
  }

 private:
  void print(const std::string& line) {
    // Called only with the mutex held, and flushed after each line so a reader sees it
    // immediately.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

  std::mutex mutex_;
  std::condition_variable all_printed_;
  // An empty optional marks a request whose answer has not yet come.
  std::deque<std::optional<std::string>> pending_;
  std::size_t first_pending_ = 0;
};

// Turns the layer's one answer into the answer line in its slot.
class LineReply final : public Reply {
 public:
  // Holding the Output by shared_ptr keeps it alive for as long as any reply is outstanding.
  LineReply(std::shared_ptr<Output> output, std::size_t slot)
      : output_(std::move(output)), slot_(slot) {}
  // json_text is already JSON and goes in as the value without being parsed again.
  void resolve(std::string json_text) override {
    // One allocation: a long answer is copied once, not once per piece.
    constexpr std::string_view kPrefix = "{\"ok\":true,\"value\":";
    std::string line;
    line.reserve(kPrefix.size() + json_text.size() + 1);
    line += kPrefix;
    line += json_text;
    line += '}';
    output_->answer(slot_, std::move(line));
  }
  void reject(std::string text) override { output_->answer(slot_, error_line(text)); }

 private:
  std::shared_ptr<Output> output_;
  std::size_t slot_;
};

// Sends one request line; its answer line goes to its slot when it is done.
void send(CommandRuntime& layer, HeadlessHost& host, const std::string& line,
          const std::shared_ptr<Output>& output) {
  // The slot is taken before parsing, so even an unreadable line gets its error answer in its
  // place in the order.
  std::size_t slot = output->next_slot();
  auto request = parse_request_line(line);
  if (!request)
    return output->answer(slot, error_line(request.error()));
  Invocation invocation{request->command, request->args_json,
                        std::make_shared<LineReply>(output, slot)};
  // When dispatch refuses, the reply is never used, so the answer is written here instead.
  if (!layer.dispatch(std::move(invocation), host))
    output->answer(slot, error_line("command " + request->command + " not found"));
}

}  // namespace

int main(int argc, char** argv) {
  // --help is looked for before any parsing, so it wins even alongside bad or missing flags.
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  // Input is read only through std::cin and output written only through C stdio, so the two
  // streams need not be kept in step.
  std::ios::sync_with_stdio(false);
  auto options = parse_options(argc, argv);
  if (!options) {
    std::fprintf(stderr, "uvo-cmd: %s\n%s", options.error().c_str(), kUsage);
    // Exit status 2 marks a usage error; a lock or start-up failure exits with 1.
    return 2;
  }
  // The app's own lock: a second copy on one folder would lose updates.
  auto lock = DataDirLock::acquire(options->data_dir);
  // The lock is held in lock until main returns, after the runtime is reset.
  if (!lock) {
    std::fprintf(stderr, "uvo-cmd: %s\n", lock.error().c_str());
    return 1;
  }
  HeadlessHost host(options->data_dir);
  host.set_pick_script(options->pick);
  host.set_save_script(options->save);
  host.set_clipboard_failure(options->clipboard_failure);
  // Shared by the event sink and every reply, since events and answers may come from other
  // threads.
  auto output = std::make_shared<Output>();
  host.set_event_sink([output](const EmittedEvent& event) { output->event(event); });
  auto runtime = CommandRuntime::create(std::make_unique<test::RecordingKeychain>(
                                            make_keychain(options->keychain, options->prompt_wait)),
                                        options->network, 0, options->timing);
  // Start-up must succeed before any request line is read.
  if (auto started = runtime->setup(host); !started) {
    std::fprintf(stderr, "uvo-cmd: start-up failed: %s\n", started.error().c_str());
    return 1;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    // Lines of only spaces, tabs or carriage returns take no slot and get no answer.
    if (line.find_first_not_of(" \t\r") == std::string::npos)
      continue;
    send(*runtime, host, line, output);
  }
  // Runs before the runtime is destroyed, so every answer is printed first.
  output->wait_for_every_answer();
  // Stops the responders that still wait, then waits for the pool.
  runtime.reset();
  return 0;
}
