#include "app/launch_options.h"

namespace uvo {

Result<LaunchOptions> parse_launch_options(const std::vector<std::string>& args) {
  LaunchOptions options;
  for (size_t at = 0; at < args.size(); ++at) {
    const std::string& arg = args[at];
    if (arg == "--automation") {
      options.automation = true;
    } else if (arg == "--keychain") {
      if (at + 1 == args.size())
        return fail(std::string("--keychain needs a value: system or memory"));
      auto keychain = keychain_backend_from_name(args[++at]);
      if (!keychain)
        return fail(keychain.error());
      options.keychain = *keychain;
    } else {
      return fail("unknown option: " + arg);
    }
  }
  return options;
}

}  // namespace uvo
