/*
 * Checks the application context built from the embedded assets, and the parser for semantic
 * version texts, through their results only.
 */
#include "app/app_context.h"

#include <gtest/gtest.h>

namespace uvo {
namespace {

TEST(AppContext, HoldsTheWindowAndIdentity) {
  auto context = build_app_context(AssetSet{embedded_assets(), {"'sha256-x'"}, {}});
  ASSERT_TRUE(context.ok()) << context.error();
  EXPECT_EQ(context->product_name, "UVO");
  EXPECT_EQ(context->version_text, "0.29.0");
  EXPECT_EQ(context->version.minor, 29u);
  EXPECT_EQ(context->identifier, UVO_CONFIGURED_APP_IDENTIFIER);
  const WindowSettings& window = context->window;
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.title, "UVO");
  EXPECT_EQ(window.page, "index.html");
  EXPECT_EQ(std::make_pair(window.width, window.height), std::make_pair(1100, 820));
  EXPECT_EQ(std::make_pair(window.min_width, window.min_height), std::make_pair(520, 560));
  EXPECT_EQ(context->icon.width, 1024);
  // With a width of 1024 and four bytes per RGBA pixel, 4194304 bytes means a height of 1024 as
  // well.
  EXPECT_EQ(context->icon.rgba.size(), 4194304u);
  EXPECT_TRUE(context->access.allowed.empty());
  EXPECT_EQ(context->package.description,
            "UVO — Talmo Encryption Vault. Offline encrypted envelopes.");
}

// One version text, and whether parsing it must succeed.
struct VersionCase {
  const char* text;
  bool valid;
};

class VersionTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionTest, ParsesSemanticVersions) {
  EXPECT_EQ(parse_semantic_version(GetParam().text).ok(), GetParam().valid) << GetParam().text;
}

// The valid texts include pre-release and build parts. The invalid ones cover a leading zero, too
// few and too many parts, a non-numeric part, an empty pre-release, the empty text and an empty
// part.
INSTANTIATE_TEST_SUITE_P(
    Texts, VersionTest,
    ::testing::Values(VersionCase{"0.29.0", true}, VersionCase{"1.2.3-rc.1", true},
                      VersionCase{"1.2.3+build.7", true}, VersionCase{"1.2.3-beta+exp.sha", true},
                      VersionCase{"01.2.3", false}, VersionCase{"1.2", false},
                      VersionCase{"1.2.3.4", false}, VersionCase{"1.2.x", false},
                      VersionCase{"1.2.3-", false}, VersionCase{"", false},
                      VersionCase{"1..3", false}));

TEST(AppContext, VersionPartsAreKept) {
  // Both a pre-release and a build part are given, so the parts must be split at '-' and '+' and
  // kept without those markers.
  auto version = parse_semantic_version("1.2.3-rc.1+b5");
  ASSERT_TRUE(version.ok());
  EXPECT_EQ(version->major, 1u);
  EXPECT_EQ(version->patch, 3u);
  EXPECT_EQ(version->pre_release, "rc.1");
  EXPECT_EQ(version->build, "b5");
}

}  // namespace
}  // namespace uvo
