/*
 * Builds the command layer from one new CommandRuntime's start-up step and handler, using the
 * requested keychain.
 */
#include "app/app_command_layer.h"

#include "app/command_runtime.h"

namespace uvo {

CommandLayer app_command_layer(const LaunchOptions& options, NetworkSettings network) {
  auto runtime = CommandRuntime::create(
      make_keychain(options.keychain, options.keychain_prompt_wait), std::move(network));
  return CommandLayer{runtime->setup_step(), runtime->handler()};
}

}  // namespace uvo
