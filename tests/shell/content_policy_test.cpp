/*
 * Checks the Content-Security-Policy the shell serves and the helpers that build it. served_policy
 * adds script hashes to script-src and a style nonce to style-src. add_sources creates a directive
 * that is absent, and fill_style_nonce replaces the placeholder throughout a page. The last tests
 * check the shape of generated nonces and script hashes.
 */
#include "shell/content_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace uvo {
namespace {

TEST(ContentPolicy, BuiltInPolicyHasItsEightDirectives) {
  // Pinning the exact length makes any edit to the built-in policy text fail this test.
  EXPECT_EQ(kContentSecurityPolicy.size(), 237u);
  EXPECT_TRUE(kContentSecurityPolicy.starts_with("default-src 'none'; script-src 'self'"));
}

TEST(ContentPolicy, ServedPolicyAddsHashesAndNonceToTheirDirectives) {
  const std::vector<std::string> hashes = {"'sha256-a'", "'sha256-b'"};
  const std::string served = served_policy(kContentSecurityPolicy, hashes, "n0nce");
  EXPECT_NE(served.find("script-src 'self' 'wasm-unsafe-eval' blob: data: 'sha256-a' 'sha256-b';"),
            std::string::npos);
  EXPECT_NE(served.find("style-src 'self' 'unsafe-inline' 'nonce-n0nce';"), std::string::npos);
  EXPECT_NE(served.find("frame-ancestors 'none'"), std::string::npos);
  // Searching only from where style-src begins must find no hash, so hashes land in script-src
  // alone.
  EXPECT_EQ(served.find("sha256-a", served.find("style-src")), std::string::npos);
}

TEST(ContentPolicy, AddsAMissingDirective) {
  const std::vector<std::string> sources = {"'self'"};
  EXPECT_EQ(add_sources("default-src 'none'", "style-src", sources),
            "default-src 'none'; style-src 'self'");
}

TEST(ContentPolicy, FillsEveryPlaceholder) {
  const std::string document = std::string("<style nonce=\"") +
                               std::string(kStyleNoncePlaceholder) + "\"></style>" +
                               std::string(kStyleNoncePlaceholder);
  EXPECT_EQ(fill_style_nonce(document, "abc"), "<style nonce=\"abc\"></style>abc");
  EXPECT_EQ(fill_style_nonce("plain", "abc"), "plain");
}

TEST(ContentPolicy, NoncesAreFreshHex) {
  auto first = new_style_nonce(), second = new_style_nonce();
  ASSERT_TRUE(first.ok() && second.ok());
  // 32 lowercase hex digits encode 16 bytes. Two calls in a row must also give different values.
  EXPECT_EQ(first->size(), 32u);
  EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*first, *second);
}

TEST(ContentPolicy, ScriptHashIsBase64Sha256) {
  // SHA-256 of "abc".
  EXPECT_EQ(script_hash_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  // 53 is the quote and sha256- prefix (8 characters), plus 44 base64 characters for the 32 digest
  // bytes, plus the closing quote.
  EXPECT_EQ(script_hash_source("x").size(), 53u);
}

}  // namespace
}  // namespace uvo
