// The icon sizes made at build time are exactly what scaling the full icon
// at start gave, so the window manager is shown the same pixels.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <vector>

#include "shell/embedded_assets.h"

namespace uvo {
namespace {

TEST(WindowIcon, SizesAreTheFullIconScaled) {
  const IconImage full = embedded_window_icon();
  GdkPixbuf* source =
      gdk_pixbuf_new_from_data(full.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, full.width,
                               full.height, full.width * 4, nullptr, nullptr);
  std::vector<int> sides;
  for (const IconImage& icon : embedded_window_icon_sizes()) {
    sides.push_back(icon.width);
    ASSERT_EQ(icon.height, icon.width);
    ASSERT_EQ(icon.rgba.size(), static_cast<std::size_t>(icon.width) * icon.width * 4);
    GdkPixbuf* scaled =
        gdk_pixbuf_scale_simple(source, icon.width, icon.width, GDK_INTERP_BILINEAR);
    const int stride = gdk_pixbuf_get_rowstride(scaled);
    const guint8* pixels = gdk_pixbuf_read_pixels(scaled);
    for (int row = 0; row < icon.width; ++row) {
      const auto* want = pixels + static_cast<std::size_t>(row) * stride;
      const auto* got = icon.rgba.data() + static_cast<std::size_t>(row) * icon.width * 4;
      ASSERT_TRUE(std::equal(got, got + icon.width * 4, want)) << icon.width << " row " << row;
    }
    g_object_unref(scaled);
  }
  g_object_unref(source);
  EXPECT_EQ(sides, (std::vector<int>{256, 128, 64, 48, 32, 16}));
}

}  // namespace
}  // namespace uvo
