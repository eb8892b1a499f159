// The application's commands by name. A name enters the table together with
// its body; the bridge reports every other name as unknown.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>

#include "app/command_call.h"
#include "app/guarded_step.h"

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

// Adapts a coroutine body: it runs on a strand of the pool and answers when
// it ends, so a body waiting on the network holds no worker thread. The
// strand matters: the two sides of a race against a deadline complete on
// different threads otherwise, and asio's cancellation is not thread-safe.
template <asio::awaitable<Result<std::string>> (*Body)(std::shared_ptr<CommandCall>)>
void answer_when_awaited(std::shared_ptr<CommandCall> call) {
  auto pool = call->pool().lock();
  if (!pool) {
    call->answer(fail(std::string(kRuntimeStopped)));
    return;
  }
  auto run = [](std::shared_ptr<CommandCall> call) -> asio::awaitable<void> {
    // Named first: GCC 12 mishandles temporaries inside co_await.
    asio::awaitable<Result<std::string>> body = Body(call);
    Result<std::string> answer = co_await std::move(body);
    call->answer(std::move(answer));
  };
  asio::co_spawn(asio::make_strand(pool->executor()), run(call), [call](std::exception_ptr error) {
    if (error)
      call->answer(fail(escaped_exception_text(error)));
  });
}

}  // namespace uvo
