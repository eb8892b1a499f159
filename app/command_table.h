// The application's commands by name. A name enters the table together with
// its body; the bridge reports every other name as unknown.
#pragma once

#include <memory>
#include <string_view>

#include "command_call.h"

namespace uvo {

using CommandBody = void (*)(std::shared_ptr<CommandCall>);

struct CommandEntry {
  std::string_view name;
  // Answered at once on the dispatching (main) thread instead of a worker.
  bool runs_inline;
  CommandBody body;
};

// The entry whose name equals `name` byte for byte, or null.
const CommandEntry* find_command(std::string_view name);

// Adapts a body that answers when it returns.
template <Result<std::string> (*Body)(CommandCall&)>
void answer_when_done(std::shared_ptr<CommandCall> call) {
  call->answer(Body(*call));
}

}  // namespace uvo
