// The application's built-in configuration: who it is, its one window, the
// content security policy, the embedded page assets with the script hashes
// for the policy, the window icon and what the page may call of the shell.
// Built once on the context thread, then read-only.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/access_control.h"
#include "shell/embedded_assets.h"
#include "shell/shell_app.h"

namespace uvo {

struct SemanticVersion {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::string pre_release;
  std::string build;
};

// "MAJOR.MINOR.PATCH", numbers without leading zeros, then an optional
// "-pre-release" and an optional "+build".
Result<SemanticVersion> parse_semantic_version(std::string_view text);

struct PackageInfo {
  std::string name;
  std::string version;
  std::string authors;
  std::string description;
  std::string native_name;
};

// The asset table with the hashes that the served policy allows.
struct AssetSet {
  std::span<const EmbeddedAsset> assets;
  // Hashes of the shell's injected scripts, for every page.
  std::vector<std::string> script_hashes;
  // Inline-script hashes per page; the page has no inline script.
  std::map<std::string, std::vector<std::string>> page_hashes;
};

struct AppContext {
  std::string product_name;
  SemanticVersion version;
  std::string version_text;
  std::string identifier;
  WindowSettings window;
  std::string content_policy;
  AssetSet assets;
  IconImage icon{};
  std::span<const IconImage> icon_sizes;
  PackageInfo package;
  AccessControl access;

  ShellConfig shell_config() const;
};

Result<AppContext> build_app_context(AssetSet assets);

}  // namespace uvo
