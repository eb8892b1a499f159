#include "shell/command_router.h"

#include <utility>

namespace uvo {

void route_page_call(PageCall call, std::shared_ptr<Reply> reply, const AccessControl& access,
                     const CommandHandler& handler, Host& host) {
  if (AccessControl::is_shell_command(call.command)) {
    // No shell command is served yet; a grant would only move the refusal.
    reply->reject(access.allows(call.command) ? "command " + call.command + " not found"
                                              : "Command " + call.command + " not allowed by ACL");
    return;
  }
  const std::string name = call.command;
  if (!handler ||
      !handler(Invocation{std::move(call.command), std::move(call.args_json), reply}, host))
    reply->reject("command " + name + " not found");
}

}  // namespace uvo
