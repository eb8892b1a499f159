/*
 * Resolves request paths to embedded assets by a linear key search, decompresses their Brotli
 * bytes with a size check, and picks a MIME type from the key's ending.
 */
#include "shell/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace uvo {

const EmbeddedAsset* AssetTable::find(std::string_view key) const {
  for (const EmbeddedAsset& asset : assets_) {
    if (asset.key == key)
      return &asset;
  }
  return nullptr;
}

Result<ServedAsset> AssetTable::resolve(std::string_view path) const {
  std::string bare(path.starts_with('/') ? path.substr(1) : path);
  if (bare.empty())
    bare = "index.html";
  // For "/docs" the keys tried are "/docs", "/docs.html", "/docs/index.html" and "/index.html";
  // the last one makes any unknown path serve the page document.
  const std::array<std::string, 4> candidates = {bare, bare + ".html", bare + "/index.html",
                                                 "index.html"};
  for (const std::string& candidate : candidates) {
    if (const EmbeddedAsset* asset = find("/" + candidate))
      return ServedAsset{asset, mime_type_for(asset->key)};
  }
  return fail("asset not found: " + std::string(path));
}

Result<void> decompress_asset_into(const EmbeddedAsset& asset, std::span<std::uint8_t> out) {
  // Allows one byte of room beyond the recorded size. With a size of 1000, a 1001-byte stream
  // fills that room and reports 1001, which the check rejects. An out shorter than the recorded
  // size also ends in a mismatch or a failed result.
  size_t size = std::min(out.size(), asset.size + 1);
  const BrotliDecoderResult result =
      BrotliDecoderDecompress(asset.stored.size(), asset.stored.data(), &size, out.data());
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.size)
    return fail("asset " + std::string(asset.key) + " is corrupted");
  return {};
}

Result<std::string> decompress_asset(const EmbeddedAsset& asset) {
  std::string out(asset.size + 1, '\0');
  auto done =
      decompress_asset_into(asset, {reinterpret_cast<std::uint8_t*>(out.data()), out.size()});
  if (!done)
    return done.failure();
  out.resize(asset.size);
  return out;
}

std::string mime_type_for(std::string_view key) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
  };
  // The first matching ending wins; "a.json" does not end in ".js", so the order of these rows
  // does not change any result.
  for (const auto& [ending, type] : kTypes) {
    if (key.ends_with(ending))
      return std::string(type);
  }
  return "application/octet-stream";
}

}  // namespace uvo
