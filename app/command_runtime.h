// The command layer as the shell sees it: the start-up step and the command
// handler, with the worker pool that runs the commands and the keychain that
// holds the identity secret. The hooks keep the runtime alive; when the last
// of them goes away it stops the pairing responders that still wait, turns
// away the chat polls that wait for their turn, and then waits for the
// running commands.
#pragma once

#include <memory>
#include <string_view>

#include "app/keychain_lane.h"
#include "app/network_settings.h"
#include "app/pairing_timing.h"
#include "app/responder_set.h"
#include "app/serial_gate.h"
#include "app/worker_pool.h"
#include "base/result.h"
#include "pairing/keychain.h"
#include "shell/host.h"

namespace uvo {

class CommandRuntime : public std::enable_shared_from_this<CommandRuntime> {
 public:
  // `threads` 0 picks one worker per processor, at least two.
  static std::shared_ptr<CommandRuntime> create(std::unique_ptr<Keychain> keychain,
                                                NetworkSettings network, unsigned threads = 0,
                                                PairingTiming timing = {});
  ~CommandRuntime();
  CommandRuntime(const CommandRuntime&) = delete;
  CommandRuntime& operator=(const CommandRuntime&) = delete;

  // app_setup with this runtime's keychain.
  Result<void> setup(Host& host);
  // dispatch_command with this runtime's pool and keychain.
  bool dispatch(Invocation invocation, Host& host);

  // The two hooks in the shell's own types.
  SetupStep setup_step();
  CommandHandler handler();

  Keychain& keychain() { return *keychain_; }

 private:
  CommandRuntime(std::unique_ptr<Keychain> keychain, NetworkSettings network, unsigned threads,
                 PairingTiming timing);

  std::unique_ptr<Keychain> keychain_;
  KeychainLane keychain_lane_;
  const NetworkSettings network_;
  const PairingTiming timing_;
  ResponderSet responders_;
  SerialGate chat_polls_;
  std::shared_ptr<WorkerPool> pool_;
};

}  // namespace uvo
