// The command layer as the shell sees it: the start-up step and the command
// handler, with the worker pool that runs the commands and the keychain that
// holds the identity secret. The layer outlives every call it takes: its
// destructor waits for the running commands to end.
#pragma once

#include <memory>
#include <string_view>

#include "host.h"
#include "keychain.h"
#include "result.h"

namespace asio {
class thread_pool;
}

namespace uvo {

enum class KeychainKind {
  System,  // the Secret Service of the desktop session
  Memory,  // held in this process only, gone when it ends
};

std::unique_ptr<Keychain> make_keychain(KeychainKind kind);

// "memory" or "system"; anything else is refused.
Result<KeychainKind> keychain_kind_from_name(std::string_view name);

class CommandLayer {
 public:
  // `threads` 0 picks one worker per processor, at least two.
  explicit CommandLayer(std::unique_ptr<Keychain> keychain, unsigned threads = 0);
  ~CommandLayer();
  CommandLayer(const CommandLayer&) = delete;
  CommandLayer& operator=(const CommandLayer&) = delete;

  Result<void> setup(Host& host);
  bool dispatch(Invocation invocation, Host& host);

  // The two hooks in the shell's own types; they refer to this layer.
  SetupStep setup_step();
  CommandHandler handler();

  Keychain& keychain() { return *keychain_; }

 private:
  std::unique_ptr<Keychain> keychain_;
  std::unique_ptr<asio::thread_pool> pool_;
};

}  // namespace uvo
