// The page assets and the window icon, embedded in the program at build time
// (see cmake/UvoEmbed.cmake). The bytes live in read-only memory for the
// whole process; every thread may read them.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace uvo {

struct EmbeddedAsset {
  // The path below ui/ with a leading "/", e.g. "/index.html".
  std::string_view key;
  // Brotli-compressed content.
  std::span<const unsigned char> stored;
  // Size once decompressed.
  std::size_t size;
};

struct IconImage {
  int width;
  int height;
  // Unpremultiplied RGBA, 8 bits per channel, rows without padding.
  std::span<const unsigned char> rgba;
};

std::span<const EmbeddedAsset> embedded_assets();
IconImage embedded_window_icon();
// The same icon at the sizes the window manager is offered, largest first.
std::span<const IconImage> embedded_window_icon_sizes();

}  // namespace uvo
