/*
 * Parses the build's semantic version and fills the fixed application context from build settings,
 * the content policy and the given assets. parse_semantic_version cuts the build part at the first
 * '+', then the pre-release at the first '-', and checks each with valid_identifiers. It then
 * reads the three dotted numbers through parse_version_number. If the built-in version does not
 * parse, build_app_context fails as a whole.
 */
#include "app/app_context.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "generated/build_settings.h"
#include "shell/content_policy.h"

namespace uvo {

namespace {

// Only the whole of digits counts. An empty run, an overflow, trailing characters or a leading
// zero ("01", though "0" passes) all fail, and the error quotes the full version text.
Result<uint64_t> parse_version_number(std::string_view digits, std::string_view whole) {
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
      (digits.size() > 1 && digits.front() == '0'))
    return fail("invalid version: " + std::string(whole));
  return value;
}

// A segment may hold only letters, digits and '-'. "rc..1" fails on its empty middle segment, and
// "rc." fails because the last pass finds end equal to start.
bool valid_identifiers(std::string_view part) {
  if (part.empty())
    return false;
  size_t start = 0;
  while (start <= part.size()) {
    const size_t end = std::min(part.find('.', start), part.size());
    if (end == start)
      return false;
    for (char c : part.substr(start, end - start)) {
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-'))
        return false;
    }
    start = end + 1;
  }
  return true;
}

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  std::string_view core = text;
  // '+' is cut first so that a '-' in the build part is not taken as the pre-release start:
  // "1.2.3-rc.1+b-5" gives build "b-5", pre-release "rc.1".
  if (const size_t plus = core.find('+'); plus != std::string_view::npos) {
    version.build = std::string(core.substr(plus + 1));
    core = core.substr(0, plus);
    if (!valid_identifiers(version.build))
      return fail("invalid version: " + std::string(text));
  }
  if (const size_t dash = core.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(core.substr(dash + 1));
    core = core.substr(0, dash);
    if (!valid_identifiers(version.pre_release))
      return fail("invalid version: " + std::string(text));
  }
  uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  for (int i = 0; i < 3; ++i) {
    const size_t dot = core.find('.');
    if ((i < 2) == (dot == std::string_view::npos))
      return fail("invalid version: " + std::string(text));
    auto number = parse_version_number(core.substr(0, dot), text);
    if (!number)
      return number.failure();
    *fields[i] = *number;
    core = dot == std::string_view::npos ? std::string_view() : core.substr(dot + 1);
  }
  return version;
}

Result<AppContext> build_app_context(AssetSet assets) {
  auto version = parse_semantic_version(build::kVersion);
  if (!version)
    return version.failure();
  AppContext context;
  context.product_name = "UVO";
  context.version = std::move(*version);
  context.version_text = build::kVersion;
  context.identifier = build::kAppIdentifier;
  context.window = WindowSettings{"main", "UVO", "index.html", 1100, 820, 520, 560};
  context.content_policy = std::string(kContentSecurityPolicy);
  context.assets = std::move(assets);
  context.icon = embedded_window_icon();
  context.icon_sizes = embedded_window_icon_sizes();
  context.package =
      PackageInfo{"UVO", build::kVersion, "The UVO developers",
                  "UVO — Talmo Encryption Vault. Offline encrypted envelopes.", "uvo"};
  // The page is granted no shell or plug-in command.
  context.access = AccessControl{};
  return context;
}

ShellConfig AppContext::shell_config() const {
  return ShellConfig{identifier,           product_name,  version_text, window,     content_policy,
                     assets.script_hashes, assets.assets, icon,         icon_sizes, access};
}

}  // namespace uvo
