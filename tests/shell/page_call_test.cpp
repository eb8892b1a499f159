#include "page_call.h"

#include <gtest/gtest.h>

namespace uvo {
namespace {

constexpr const char* kKey = "0123456789abcdefghij";
constexpr const char* kPage = "uvo://localhost/index.html";

TEST(PageCall, AcceptsTheAppPageWithItsKey) {
  auto call = accept_page_message(
      R"({"key":"0123456789abcdefghij","origin":"uvo://localhost","cmd":"ping","args":"{\"a\":1}"})",
      kKey, kPage);
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->command, "ping");
  EXPECT_EQ(call->args_json, R"({"a":1})");
}

struct RefusedCase {
  const char* name;
  const char* message;
  const char* page_uri;
};

class RefusedMessage : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedMessage, GetsNoAnswer) {
  EXPECT_FALSE(accept_page_message(GetParam().message, kKey, GetParam().page_uri).has_value());
}

constexpr const char* kGood =
    R"({"key":"0123456789abcdefghij","origin":"uvo://localhost","cmd":"ping","args":"{}"})";

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedMessage,
    ::testing::Values(
        RefusedCase{
            "wrong_key",
            R"({"key":"0123456789abcdefghiX","origin":"uvo://localhost","cmd":"p","args":"{}"})",
            kPage},
        RefusedCase{"no_key", R"({"origin":"uvo://localhost","cmd":"p","args":"{}"})", kPage},
        RefusedCase{
            "other_origin",
            R"({"key":"0123456789abcdefghij","origin":"https://evil.test","cmd":"p","args":"{}"})",
            kPage},
        RefusedCase{"opaque_origin",
                    R"({"key":"0123456789abcdefghij","origin":"null","cmd":"p","args":"{}"})",
                    kPage},
        RefusedCase{"view_elsewhere", kGood, "https://evil.test/"},
        RefusedCase{"lookalike_host", kGood, "uvo://localhost.evil/"},
        RefusedCase{
            "args_not_text",
            R"({"key":"0123456789abcdefghij","origin":"uvo://localhost","cmd":"p","args":{}})",
            kPage},
        RefusedCase{"not_json", "ping", kPage}, RefusedCase{"array", "[1,2]", kPage}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PageCall, AppPagesAreUvoLocalhostOnly) {
  EXPECT_TRUE(is_app_page("uvo://localhost/"));
  EXPECT_TRUE(is_app_page("uvo://localhost/index.html"));
  EXPECT_FALSE(is_app_page("uvo://localhost"));
  EXPECT_FALSE(is_app_page("uvo://localhostx/"));
  EXPECT_FALSE(is_app_page("uvo://other/"));
  EXPECT_FALSE(is_app_page("http://localhost/"));
  EXPECT_FALSE(is_app_page("about:blank"));
}

}  // namespace
}  // namespace uvo
