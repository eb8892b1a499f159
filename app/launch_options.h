// The program's command line.
//   --automation       lets a WebDriver session drive the window; nothing else
//   --keychain memory  keeps the identity secret in memory (tests)
//   --keychain-prompt-wait SECONDS
//                      how long a keychain call waits for the user at the
//                      keyring's prompt (tests; five minutes without it)
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "app/keychain_backend.h"
#include "base/result.h"

namespace uvo {

struct LaunchOptions {
  bool automation = false;
  KeychainBackend keychain = KeychainBackend::SecretService;
  std::chrono::milliseconds keychain_prompt_wait = kPromptWait;
};

// `args` without the program name.
Result<LaunchOptions> parse_launch_options(const std::vector<std::string>& args);

// The whole seconds of a flag's value, up to four digits; fails with "{flag}
// needs a number of seconds, not {text}".
Result<std::chrono::seconds> seconds_option(std::string_view flag, const std::string& text);

}  // namespace uvo
