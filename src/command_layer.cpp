/*
 * Builds the keychain chosen by name and owns it together with a worker pool. setup hands the
 * keychain to start-up, and each dispatch passes both to the command dispatcher. The hooks capture
 * this, so the layer must outlive the shell's use of them.
 */
#include "command_layer.h"

#include <algorithm>
#include <thread>

#include <asio/thread_pool.hpp>

#include "app_setup.h"
#include "dispatcher.h"
#include "memory_keychain.h"
#include "secret_service_keychain.h"

namespace uvo {

std::unique_ptr<Keychain> make_keychain(KeychainKind kind) {
  if (kind == KeychainKind::Memory)
    return std::make_unique<MemoryKeychain>();
  // Any kind other than Memory gets the system keychain.
  return std::make_unique<SecretServiceKeychain>();
}

Result<KeychainKind> keychain_kind_from_name(std::string_view name) {
  if (name == "memory")
    return KeychainKind::Memory;
  if (name == "system")
    return KeychainKind::System;
  return fail("unknown keychain: " + std::string(name) + " (expected memory or system)");
}

CommandLayer::CommandLayer(std::unique_ptr<Keychain> keychain, unsigned threads)
    : keychain_(std::move(keychain)) {
  // hardware_concurrency may itself report 0; max keeps at least two workers, so 0 gives 2 and 8
  // gives 8.
  if (threads == 0)
    threads = std::max(2u, std::thread::hardware_concurrency());
  pool_ = std::make_unique<asio::thread_pool>(threads);
}

CommandLayer::~CommandLayer() {
  // join waits for the running commands, which use the keychain, before keychain_ is destroyed.
  pool_->join();
}

Result<void> CommandLayer::setup(Host& host) {
  return app_setup(host, *keychain_);
}

bool CommandLayer::dispatch(Invocation invocation, Host& host) {
  return dispatch_command(std::move(invocation), host, CommandServices{*keychain_, *pool_});
}

SetupStep CommandLayer::setup_step() {
  return [this](Host& host) { return setup(host); };
}

CommandHandler CommandLayer::handler() {
  return
      [this](Invocation invocation, Host& host) { return dispatch(std::move(invocation), host); };
}

}  // namespace uvo
