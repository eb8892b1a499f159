// Looks page requests up in the embedded asset table and decompresses the
// stored bytes. Read-only after construction; safe from any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/embedded_assets.h"

namespace uvo {

struct ServedAsset {
  const EmbeddedAsset* asset;
  std::string mime_type;
};

class AssetTable {
 public:
  explicit AssetTable(std::span<const EmbeddedAsset> assets) : assets_(assets) {}

  const EmbeddedAsset* find(std::string_view key) const;

  // Resolves a request path: the path itself (empty means "index.html"), then
  // with ".html", then with "/index.html", and last "index.html"; fails with
  // "asset not found: {path}" when even the page document is missing.
  Result<ServedAsset> resolve(std::string_view path) const;

  std::span<const EmbeddedAsset> all() const { return assets_; }

 private:
  std::span<const EmbeddedAsset> assets_;
};

// The asset's bytes as served; fails when the stored bytes are not a
// complete Brotli stream of the recorded size.
Result<std::string> decompress_asset(const EmbeddedAsset& asset);
// The same into `out`, which holds at least the recorded size plus one byte
// (that byte tells a longer stream), so that a large asset is written once.
Result<void> decompress_asset_into(const EmbeddedAsset& asset, std::span<std::uint8_t> out);

std::string mime_type_for(std::string_view key);

}  // namespace uvo
