/*
 * Parses the flags in one pass; any unknown option fails the whole parse, and a repeated
 * --keychain keeps its last value.
 */
#include "launch_options.h"

namespace uvo {

Result<LaunchOptions> parse_launch_options(const std::vector<std::string>& args) {
  LaunchOptions options;
  for (size_t at = 0; at < args.size(); ++at) {
    const std::string& arg = args[at];
    if (arg == "--automation") {
      options.automation = true;
    } else if (arg == "--keychain") {
      // Example: {"--keychain", "memory", "--automation"} yields Memory with automation on;
      // "--keychain" as the last argument fails here.
      if (at + 1 == args.size())
        return fail(std::string("--keychain needs a value: system or memory"));
      const std::string& kind = args[++at];
      if (kind == "memory")
        options.keychain = KeychainKind::Memory;
      else if (kind == "system")
        options.keychain = KeychainKind::System;
      else
        return fail("unknown keychain: " + kind + " (use system or memory)");
    } else {
      return fail("unknown option: " + arg);
    }
  }
  return options;
}

}  // namespace uvo
