// The program's command line.
//   --automation       lets a WebDriver session drive the window; nothing else
//   --keychain memory  keeps the identity secret in memory (tests)
#pragma once

#include <string>
#include <vector>

#include "app/keychain_backend.h"
#include "base/result.h"

namespace uvo {

struct LaunchOptions {
  bool automation = false;
  KeychainBackend keychain = KeychainBackend::SecretService;
};

// `args` without the program name.
Result<LaunchOptions> parse_launch_options(const std::vector<std::string>& args);

}  // namespace uvo
