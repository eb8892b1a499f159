#include "app/command_call.h"

namespace uvo {

CommandCall::CommandCall(Invocation invocation, Host& host, CommandServices services)
    : invocation_(std::move(invocation)), host_(host), services_(services) {}

// A call that ends unanswered (a body forgot, or an exception escaped it)
// still tells the page, so that no promise waits for ever.
CommandCall::~CommandCall() {
  if (!answered_.load())
    answer(fail(std::string("internal bug: command ended without an answer")));
}

std::string CommandCall::missing_state(std::string_view param) const {
  return "state not managed for field `" + std::string(param) + "` on command `" +
         invocation_.name + "`";
}

Result<const CommandArgs*> CommandCall::args() {
  if (!args_) {
    auto parsed = CommandArgs::parse(invocation_.name, invocation_.args_json);
    if (!parsed)
      return parsed.failure();
    args_ = std::make_unique<CommandArgs>(std::move(parsed).value());
  }
  return static_cast<const CommandArgs*>(args_.get());
}

void CommandCall::answer(Result<std::string> json_or_error) {
  if (answered_.exchange(true) || !invocation_.reply)
    return;
  if (json_or_error)
    invocation_.reply->resolve(std::move(json_or_error).value());
  else
    invocation_.reply->reject(std::move(json_or_error).error());
}

Result<std::string> text_arg(CommandCall& call, std::string_view key) {
  auto args = call.args();
  if (!args)
    return args.failure();
  return (*args)->text(key);
}

}  // namespace uvo
