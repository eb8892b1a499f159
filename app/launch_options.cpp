/*
 * Parses the flags in order, each value flag taking the next argument; a repeated flag overrides
 * the earlier one, and any unknown word fails the whole parse.
 */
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
    } else if (arg == "--keychain-prompt-wait") {
      // A missing value passes an empty text, so the error ends in "not " with nothing after it.
      auto wait = seconds_option(arg, at + 1 < args.size() ? args[++at] : "");
      if (!wait)
        return wait.failure();
      options.keychain_prompt_wait = *wait;
    } else {
      return fail("unknown option: " + arg);
    }
  }
  return options;
}

Result<std::chrono::seconds> seconds_option(std::string_view flag, const std::string& text) {
  // At most four digits keep stoul in range: "300" gives 300 s, kept as 300000 ms; "10000" and
  // "-5" fail.
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos)
    return fail(std::string(flag) + " needs a number of seconds, not " + text);
  return std::chrono::seconds(std::stoul(text));
}

}  // namespace uvo
