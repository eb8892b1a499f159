// The dialog settings.
#include <gtest/gtest.h>

#include "app/file_dialogs.h"
#include "tests/app/command_fixture.h"

namespace uvo {
namespace {

// The filter follows the last extension, matched without regard to case. "txt" without a dot and
// "a.txt.json" get "Vault"; ".txt" gets "Recovery sheet".
TEST(FileDialogs, SaveFilterFollowsTheName) {
  struct Case {
    const char* name;
    const char* filter;
  };
  const Case cases[] = {{"sheet.TXT", "Recovery sheet"}, {"a.txt", "Recovery sheet"},
                        {".txt", "Recovery sheet"},      {"txt", "Vault"},
                        {"vault.json", "Vault"},         {"noextension", "Vault"},
                        {"a.txt.json", "Vault"}};
  for (const Case& c : cases) {
    auto request = save_vault_request(c.name, std::nullopt);
    EXPECT_EQ(request.filter.name, c.filter) << c.name;
    EXPECT_EQ(request.suggested_name, c.name);
    EXPECT_EQ(request.title, "Save vault file");
    EXPECT_EQ(request.filter.extensions, std::string(c.filter) == "Vault"
                                             ? std::vector<std::string>{"json"}
                                             : std::vector<std::string>{"txt"});
  }
  // The open dialog offers all three extensions under one filter, with no start folder or
  // suggested name.
  auto open = open_vault_request();
  EXPECT_EQ(open.title, "Open a vault");
  EXPECT_EQ(open.filter.name, "Vault");
  EXPECT_EQ(open.filter.extensions, (std::vector<std::string>{"json", "vault", "txt"}));
  EXPECT_FALSE(open.start_folder.has_value());
  EXPECT_FALSE(open.suggested_name.has_value());
}

TEST(FileDialogs, StartFolder) {
  test::ScratchFolder home;
  // With only the first argument, the result is that folder itself, as long as it has no Downloads
  // folder.
  EXPECT_EQ(save_start_folder(home.path().string(), std::nullopt), home.path());
  std::filesystem::create_directory(home.path() / "Downloads");
  // Once Downloads exists it is preferred, and the second argument is not used while the first is
  // given.
  EXPECT_EQ(save_start_folder(home.path().string(), "/elsewhere"), home.path() / "Downloads");
  // With the first argument absent, the second is used in its place.
  EXPECT_EQ(save_start_folder(std::nullopt, home.path().string()), home.path() / "Downloads");
  EXPECT_EQ(save_start_folder(std::nullopt, std::nullopt), std::nullopt);
}

// A file URL is percent-decoded, and the host "localhost" is accepted. Any other host, any other
// scheme or a bad escape like %zz gives an error.
TEST(FileDialogs, AnswerToLocalPath) {
  using Kind = DialogAnswer::Kind;
  EXPECT_EQ(*answer_to_local_path({Kind::Path, "/tmp/a b.json"}), "/tmp/a b.json");
  EXPECT_EQ(*answer_to_local_path({Kind::Url, "file:///tmp/a%20b.json"}), "/tmp/a b.json");
  EXPECT_EQ(*answer_to_local_path({Kind::Url, "file://localhost/tmp/x"}), "/tmp/x");
  EXPECT_FALSE(answer_to_local_path({Kind::Url, "file://server/share/x"}).ok());
  EXPECT_FALSE(answer_to_local_path({Kind::Url, "content://media/1"}).ok());
  EXPECT_FALSE(answer_to_local_path({Kind::Url, "file:///tmp/%zz"}).ok());
}

}  // namespace
}  // namespace uvo
