#include "app_command_layer.h"

#include "command_runtime.h"

namespace uvo {

CommandLayer app_command_layer(const LaunchOptions& options, NetworkSettings network) {
  auto backend = options.keychain == KeychainKind::Memory ? KeychainBackend::Memory
                                                          : KeychainBackend::SecretService;
  auto runtime = CommandRuntime::create(make_keychain(backend), std::move(network));
  return CommandLayer{runtime->setup_step(), runtime->handler()};
}

}  // namespace uvo
