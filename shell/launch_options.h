// The program's command line.
//   --automation       lets a WebDriver session drive the window; nothing else
//   --keychain memory  keeps the identity secret in memory (tests)
#pragma once

#include <string>
#include <vector>

#include "result.h"

namespace uvo {

enum class KeychainKind { System, Memory };

struct LaunchOptions {
  bool automation = false;
  KeychainKind keychain = KeychainKind::System;
};

// `args` without the program name.
Result<LaunchOptions> parse_launch_options(const std::vector<std::string>& args);

}  // namespace uvo
