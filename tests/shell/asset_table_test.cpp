/*
 * Checks the web page assets built into the binary and the table that serves them. The first test
 * compares the embedded set with the ui folder on disk and decompresses each entry. The other
 * tests build small tables by hand whose entries share one dummy byte and size 0, because
 * resolving looks only at keys. They check the order in which a request path is matched, the
 * fallback to /index.html, the refusal of a damaged stream, and the content type chosen from a
 * path.
 */
#include "shell/asset_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "shell/embedded_assets.h"

namespace uvo {
namespace {

// Every file below ui/ is embedded and decompresses to exactly its size.
TEST(EmbeddedAssets, MatchTheUiFolderByteForByteInSize) {
  std::set<std::string> on_disk;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(UVO_UI_DIR)) {
    const std::string name = entry.path().filename().string();
    // Names starting with a dot are skipped. Each key is the path below the folder, with forward
    // slashes and a leading slash, which is the form the asset keys use.
    if (entry.is_regular_file() && !name.starts_with("."))
      on_disk.insert("/" + std::filesystem::relative(entry.path(), UVO_UI_DIR).generic_string());
  }
  std::set<std::string> embedded;
  for (const EmbeddedAsset& asset : embedded_assets()) {
    embedded.insert(std::string(asset.key));
    auto bytes = decompress_asset(asset);
    ASSERT_TRUE(bytes.ok()) << asset.key;
    EXPECT_EQ(bytes->size(), asset.size) << asset.key;
    EXPECT_EQ(bytes->size(),
              std::filesystem::file_size(std::string(UVO_UI_DIR) + std::string(asset.key)))
        << asset.key;
    // A stored stream at least as large as the file it decodes to fails this check, since the
    // asset would then not be compressed.
    EXPECT_LT(asset.stored.size(), asset.size) << asset.key << " is not compressed";
  }
  EXPECT_EQ(embedded, on_disk);
  EXPECT_TRUE(embedded.contains("/index.html"));
}

struct ResolveCase {
  const char* path;
  const char* key;
};

class ResolveTest : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveTest, FollowsTheLookupOrder) {
  static const unsigned char kBytes[] = {0};
  static const EmbeddedAsset kTable[] = {
      {"/index.html", kBytes, 0},      {"/app.js", kBytes, 0},         {"/about.html", kBytes, 0},
      {"/docs/index.html", kBytes, 0}, {"/vendor/jsQR.js", kBytes, 0},
  };
  AssetTable table(kTable);
  auto served = table.resolve(GetParam().path);
  ASSERT_TRUE(served.ok());
  EXPECT_EQ(served->asset->key, GetParam().key);
}

// A path with no extension tries the .html file, then the folder's index.html. Anything unmatched,
// including a name in different case, falls back to /index.html, so matching is case sensitive.
INSTANTIATE_TEST_SUITE_P(Paths, ResolveTest,
                         ::testing::Values(ResolveCase{"/", "/index.html"},
                                           ResolveCase{"", "/index.html"},
                                           ResolveCase{"/app.js", "/app.js"},
                                           ResolveCase{"/about", "/about.html"},
                                           ResolveCase{"/docs", "/docs/index.html"},
                                           ResolveCase{"/vendor/jsQR.js", "/vendor/jsQR.js"},
                                           ResolveCase{"/missing.js", "/index.html"},
                                           ResolveCase{"/../index.html", "/index.html"},
                                           ResolveCase{"/APP.JS", "/index.html"}));

// Without /index.html in the table there is nothing to fall back to, and the error names the
// requested path.
TEST(AssetTable, FailsOnlyWithoutThePageDocument) {
  static const unsigned char kBytes[] = {0};
  static const EmbeddedAsset kTable[] = {{"/app.js", kBytes, 0}};
  AssetTable table(kTable);
  auto served = table.resolve("/nothing");
  ASSERT_FALSE(served.ok());
  EXPECT_EQ(served.error(), "asset not found: /nothing");
}

TEST(AssetTable, RefusesATruncatedOrMislabelledStream) {
  const EmbeddedAsset& real = *AssetTable(embedded_assets()).find("/index.html");
  EmbeddedAsset truncated = real;
  // Half the stored bytes cannot produce the declared size. The next case declares a size one byte
  // short, and decompress_asset must refuse that too, so the length it produces is compared with
  // the declared one.
  truncated.stored = real.stored.first(real.stored.size() / 2);
  EXPECT_FALSE(decompress_asset(truncated).ok());
  EmbeddedAsset wrong_size = real;
  wrong_size.size -= 1;
  EXPECT_FALSE(decompress_asset(wrong_size).ok());
}

TEST(AssetTable, NamesTheTypesThePageUses) {
  EXPECT_EQ(mime_type_for("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(mime_type_for("/vendor/jsQR.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(mime_type_for("/styles.css"), "text/css; charset=utf-8");
  // The type follows the file extension, and each text type carries a UTF-8 charset.
  EXPECT_EQ(mime_type_for("/vendor/JSQR-VERSION.txt"), "text/plain; charset=utf-8");
}

}  // namespace
}  // namespace uvo
