#include "shell/page_call.h"

#include <gtest/gtest.h>

namespace uvo {
namespace {

using Verdict = PageMessage::Verdict;

// 20 characters, the same length make_ipc_key produces.
constexpr const char* kKey = "0123456789abcdefghij";
constexpr const char* kPage = "uvo://localhost/index.html";

TEST(PageCall, AcceptsTheAppPageWithItsKey) {
  PageMessage message = read_page_message(
      R"({"key":"0123456789abcdefghij","origin":"uvo://localhost","cmd":"ping","args":"{\"a\":1}"})",
      kKey, kPage);
  ASSERT_EQ(message.verdict, Verdict::Call);
  EXPECT_EQ(message.call.command, "ping");
  // args arrives as a text field holding JSON, and is passed on as that text without being parsed.
  EXPECT_EQ(message.call.args_json, R"({"a":1})");
}

struct MessageCase {
  const char* name;
  // std::nullopt marks a message that was not text at all.
  std::optional<std::string_view> message;
  const char* page_uri;
  Verdict verdict;
  const char* error;  // the answer of a refused message
};

class NoCall : public ::testing::TestWithParam<MessageCase> {};

// A message from the app's page that is no call is answered with an error;
// one from another origin gets no answer at all.
TEST_P(NoCall, IsRefusedOrIgnored) {
  PageMessage message = read_page_message(GetParam().message, kKey, GetParam().page_uri);
  EXPECT_EQ(message.verdict, GetParam().verdict);
  EXPECT_EQ(message.error, GetParam().error);
}

constexpr const char* kGood =
    R"({"key":"0123456789abcdefghij","origin":"uvo://localhost","cmd":"ping","args":"{}"})";

// The Foreign cases fix the order of checks. The page URI is judged before the message is parsed
// (view_elsewhere_not_json), the origin before the key (other_origin_without_key), and the origin
// "null" counts as foreign. Each case's name becomes its test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, NoCall,
    ::testing::Values(
        MessageCase{
            "wrong_key",
            R"({"key":"0123456789abcdefghiX","origin":"uvo://localhost","cmd":"p","args":"{}"})",
            kPage, Verdict::Refused, "bridge message refused: wrong IPC key"},
        MessageCase{"no_key", R"({"origin":"uvo://localhost","cmd":"p","args":"{}"})", kPage,
                    Verdict::Refused, "bridge message refused: no text field `key`"},
        MessageCase{"no_origin", R"({"key":"0123456789abcdefghij","cmd":"p","args":"{}"})", kPage,
                    Verdict::Refused, "bridge message refused: no text field `origin`"},
        MessageCase{
            "args_not_text",
            R"({"key":"0123456789abcdefghij","origin":"uvo://localhost","cmd":"p","args":{}})",
            kPage, Verdict::Refused, "bridge message refused: no text field `args`"},
        MessageCase{"not_json", "ping", kPage, Verdict::Refused,
                    "bridge message refused: not a JSON object"},
        MessageCase{"array", "[1,2]", kPage, Verdict::Refused,
                    "bridge message refused: not a JSON object"},
        MessageCase{"not_text", std::nullopt, kPage, Verdict::Refused,
                    "bridge message refused: not a text"},
        MessageCase{
            "other_origin",
            R"({"key":"0123456789abcdefghij","origin":"https://evil.test","cmd":"p","args":"{}"})",
            kPage, Verdict::Foreign, ""},
        MessageCase{"opaque_origin",
                    R"({"key":"0123456789abcdefghij","origin":"null","cmd":"p","args":"{}"})",
                    kPage, Verdict::Foreign, ""},
        MessageCase{"other_origin_without_key", R"({"origin":"https://evil.test"})", kPage,
                    Verdict::Foreign, ""},
        MessageCase{"view_elsewhere", kGood, "https://evil.test/", Verdict::Foreign, ""},
        MessageCase{"view_elsewhere_not_json", "ping", "https://evil.test/", Verdict::Foreign, ""},
        MessageCase{"lookalike_host", kGood, "uvo://localhost.evil/", Verdict::Foreign, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PageCall, AppPagesAreUvoLocalhostOnly) {
  EXPECT_TRUE(is_app_page("uvo://localhost/"));
  EXPECT_TRUE(is_app_page("uvo://localhost/index.html"));
  // The slash after the host is required, so the bare origin is not a page.
  EXPECT_FALSE(is_app_page("uvo://localhost"));
  // The host must end right at the slash, so a longer host with the same start is refused.
  EXPECT_FALSE(is_app_page("uvo://localhostx/"));
  EXPECT_FALSE(is_app_page("uvo://other/"));
  EXPECT_FALSE(is_app_page("http://localhost/"));
  EXPECT_FALSE(is_app_page("about:blank"));
}

}  // namespace
}  // namespace uvo
