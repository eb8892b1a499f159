// One call of an application command on its way through the layer: the
// invocation, the shell it came from and the layer's services. A body reads
// its states, then its arguments, then does its work and answers exactly
// once; a second answer is dropped.
//
// Threads: a call is used by one task at a time, moving between threads only
// when a dialog answer hands it to another worker.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "app/command_args.h"
#include "app/keychain_lane.h"
#include "app/network_settings.h"
#include "app/pairing_timing.h"
#include "app/responder_set.h"
#include "app/serial_gate.h"
#include "app/worker_pool.h"
#include "base/result.h"
#include "shell/host.h"

namespace uvo {

// The answer of a command that a stopping runtime no longer runs.
inline constexpr std::string_view kRuntimeStopped = "internal bug: the command runtime has stopped";

// What the layer lends every command body.
struct CommandServices {
  KeychainLane& keychain;
  std::weak_ptr<WorkerPool> pool;
  const NetworkSettings& network;
  const PairingTiming& pairing_timing;
  ResponderSet& responders;
  SerialGate& chat_polls;  // one chat poll at a time
};

class CommandCall {
 public:
  CommandCall(Invocation invocation, Host& host, CommandServices services);
  ~CommandCall();
  CommandCall(const CommandCall&) = delete;
  CommandCall& operator=(const CommandCall&) = delete;

  const std::string& name() const { return invocation_.name; }
  Host& host() { return host_; }
  // Where every keychain call of a command is made.
  KeychainLane& keychain() { return services_.keychain; }
  const NetworkSettings& network() const { return services_.network; }
  const PairingTiming& pairing_timing() const { return services_.pairing_timing; }
  ResponderSet& responders() { return services_.responders; }
  SerialGate& chat_polls() { return services_.chat_polls; }
  const std::weak_ptr<WorkerPool>& pool() const { return services_.pool; }

  // The managed state of type S under the parameter name `param`, or the
  // bridge's refusal when none is registered.
  template <class S>
  Result<std::shared_ptr<S>> state(std::string_view param) {
    auto found = host_.states().get<S>();
    if (!found)
      return fail(missing_state(param));
    return found;
  }

  // The arguments object, parsed once; its refusals name this command.
  Result<const CommandArgs*> args();

  // Answers with the JSON text of a value, or with a failure text.
  void answer(Result<std::string> json_or_error);
  bool answered() const { return answered_.load(); }

 private:
  std::string missing_state(std::string_view param) const;

  Invocation invocation_;
  Host& host_;
  CommandServices services_;
  std::unique_ptr<CommandArgs> args_;
  std::atomic<bool> answered_{false};
};

// The text argument `key`, for a command that reads no other argument.
Result<std::string> text_arg(CommandCall& call, std::string_view key);

// The text arguments `keys`, read in their order, for a command that reads
// only texts; the first refusal otherwise.
template <std::size_t N>
Result<std::array<std::string, N>> text_args(CommandCall& call, const char* const (&keys)[N]) {
  auto args = call.args();
  if (!args)
    return args.failure();
  std::array<std::string, N> texts;
  for (std::size_t i = 0; i < N; ++i) {
    auto text = (*args)->text(keys[i]);
    if (!text)
      return text.failure();
    texts[i] = std::move(*text);
  }
  return texts;
}

}  // namespace uvo
