#include "app/command_runtime.h"

#include <algorithm>
#include <thread>

#include "app/app_setup.h"
#include "app/dispatcher.h"

namespace uvo {

std::shared_ptr<CommandRuntime> CommandRuntime::create(std::unique_ptr<Keychain> keychain,
                                                       NetworkSettings network, unsigned threads,
                                                       PairingTiming timing) {
  return std::shared_ptr<CommandRuntime>(
      new CommandRuntime(std::move(keychain), std::move(network), threads, std::move(timing)));
}

CommandRuntime::CommandRuntime(std::unique_ptr<Keychain> keychain, NetworkSettings network,
                               unsigned threads, PairingTiming timing)
    : keychain_(std::move(keychain)),
      keychain_lane_(*keychain_, timing.keychain_wait),
      network_(std::move(network)),
      timing_(std::move(timing)) {
  if (threads == 0)
    threads = std::max(2u, std::thread::hardware_concurrency());
  pool_ = std::make_shared<WorkerPool>(threads);
}

// The pool goes first: its running commands still use the keychain. A
// responder may wait for a connection that never comes, so it is stopped
// rather than waited for; polls queued behind a slow relay would each take
// their full turn, so they are turned away; a keychain call may wait for a
// prompt that nobody answers, so it is cancelled, and the keychain jobs that
// wait behind it are turned away.
CommandRuntime::~CommandRuntime() {
  responders_.stop_all();
  chat_polls_.close();
  keychain_->cancel_waits();
  keychain_lane_.close();
  pool_->join();
  pool_.reset();
}

Result<void> CommandRuntime::setup(Host& host) {
  return app_setup(host, *keychain_);
}

bool CommandRuntime::dispatch(Invocation invocation, Host& host) {
  return dispatch_command(
      std::move(invocation), host,
      CommandServices{keychain_lane_, pool_, network_, timing_, responders_, chat_polls_});
}

SetupStep CommandRuntime::setup_step() {
  return [self = shared_from_this()](Host& host) { return self->setup(host); };
}

CommandHandler CommandRuntime::handler() {
  return [self = shared_from_this()](Invocation invocation, Host& host) {
    return self->dispatch(std::move(invocation), host);
  };
}

}  // namespace uvo
