/*
 * Checks route_page_call, which takes a page's command with its args and does one of three things.
 * It refuses the command by the access list, passes it to the app's handler, or answers that it is
 * unknown. RecordingReply keeps whatever the router answered, and NullHost gives the router a host
 * that does nothing. route wires up a handler that claims only pairing_peers_list and records each
 * call it takes.
 */
#include "shell/command_router.h"

#include <gtest/gtest.h>

#include <optional>

namespace uvo {
namespace {

class RecordingReply : public Reply {
 public:
  void resolve(std::string json_text) override { value = std::move(json_text); }
  void reject(std::string text) override { error = std::move(text); }
  std::optional<std::string> value, error;
};

class NullHost : public Host {
 public:
  void emit(const std::string&, const std::string&) override {}
  void pick_file(FileDialogRequest, DialogCallback) override {}
  void save_file(FileDialogRequest, DialogCallback) override {}
  Result<void> write_clipboard(const std::string&) override { return {}; }
  Result<void> show_window() override { return {}; }
  Result<void> focus_window() override { return {}; }
  Result<std::filesystem::path> app_data_dir() override { return std::filesystem::path("/tmp"); }
  StateRegistry& states() override { return states_; }
  StateRegistry states_;
};

struct Routed {
  std::shared_ptr<RecordingReply> reply = std::make_shared<RecordingReply>();
  std::vector<std::string> handled;
};

Routed route(const std::string& command, AccessControl access = {}) {
  Routed routed;
  NullHost host;
  CommandHandler handler = [&routed](Invocation call, Host&) {
    // Returning false leaves the call unclaimed, and the router then answers it as not found.
    if (call.name != "pairing_peers_list")
      return false;
    routed.handled.push_back(call.name + " " + call.args_json);
    call.reply->resolve("[]");
    return true;
  };
  route_page_call(PageCall{command, "{}"}, routed.reply, access, handler, host);
  return routed;
}

TEST(CommandRouter, ShellAndPluginCommandsAreRefusedByTheAccessList) {
  // Each command with the plugin: prefix is refused before the handler runs, even when the rest of
  // the name is an app command.
  for (const char* command : {"plugin:dialog|open", "plugin:clipboard-manager|write_text",
                              "plugin:window|close", "plugin:pairing_peers_list"}) {
    Routed routed = route(command);
    EXPECT_EQ(routed.reply->error, "Command " + std::string(command) + " not allowed by ACL");
    EXPECT_TRUE(routed.handled.empty());
  }
}

TEST(CommandRouter, AppCommandsReachTheHandler) {
  Routed routed = route("pairing_peers_list");
  EXPECT_EQ(routed.handled, std::vector<std::string>{"pairing_peers_list {}"});
  EXPECT_EQ(routed.reply->value, "[]");
}

TEST(CommandRouter, UnknownCommandsGetTheShellsNotFoundError) {
  Routed routed = route("no_such_command");
  EXPECT_EQ(routed.reply->error, "command no_such_command not found");
  NullHost host;
  auto reply = std::make_shared<RecordingReply>();
  // An empty handler is accepted, and the call then gets the same not-found answer as an unclaimed
  // one.
  route_page_call(PageCall{"anything", "{}"}, reply, {}, CommandHandler{}, host);
  EXPECT_EQ(reply->error, "command anything not found");
}

}  // namespace
}  // namespace uvo
