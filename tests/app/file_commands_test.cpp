#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <nlohmann/json.hpp>

#include "command_fixture.h"
#include "file_commands.h"

namespace uvo::testing {
namespace {

using nlohmann::json;
using Mode = DialogScript::Mode;

constexpr const char* kCancelledPick = R"({"loaded":false,"text":null,"filename":null})";

class FileCommands : public CommandTest {
 protected:
  Answer pick(DialogScript script) {
    device.host().set_pick_script(std::move(script));
    return call("pick_vault_file");
  }
  Answer save(DialogScript script, const std::string& filename, const std::string& text) {
    device.host().set_save_script(std::move(script));
    return call("save_vault_file",
                json{{"payload", {{"filename", filename}, {"text", text}}}}.dump());
  }
  std::string saved_to(const std::filesystem::path& path) {
    return nlohmann::ordered_json{{"saved", true}, {"path", path.string()}}.dump();
  }

  ScratchFolder files;
};

TEST_F(FileCommands, PickAnswers) {
  write_file(files.path() / "vault.json", "{\"v\":1,\"t\":\"ä\"}");
  write_file(files.path() / "empty.txt", "");
  write_file(files.path() / "latin1.txt", "caf\xE9!");
  std::string dir = files.path().string();
  struct Case {
    DialogScript script;
    Answer answer;
  };
  const Case cases[] = {
      {{Mode::Cancel, ""}, ok(kCancelledPick)},
      {{Mode::Path, dir + "/vault.json"},
       ok(R"({"loaded":true,"text":"{\"v\":1,\"t\":\"ä\"}","filename":"vault.json"})")},
      {{Mode::Url, "file://" + dir + "/vault.json"},
       ok(R"({"loaded":true,"text":"{\"v\":1,\"t\":\"ä\"}","filename":"vault.json"})")},
      {{Mode::Path, dir + "/empty.txt"}, ok(R"({"loaded":true,"text":"","filename":"empty.txt"})")},
      {{Mode::Path, dir + "/latin1.txt"},
       error("file is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 3")},
      {{Mode::Path, dir + "/missing.json"}, error("read failed: No such file or directory")},
      {{Mode::Path, dir}, error("read failed: Is a directory")},
      {{Mode::Url, "content://com.android.providers/document/7"}, error(kPickAdvice)},
      {{Mode::Drop, ""}, error("open dialog channel closed: channel closed")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pick(c.script), c.answer) << c.script.value;
  auto requests = device.host().dialog_requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].title, "Open a vault");
}

TEST_F(FileCommands, SaveWritesAndReplacesWhole) {
  auto target = files.path() / "my vault.json";
  EXPECT_EQ(save({Mode::Path, target.string()}, "my vault.json", std::string(5000, 'x')),
            ok(saved_to(target)));
  EXPECT_EQ(save({Mode::Url, "file://" + files.path().string() + "/my%20vault.json"},
                 "my vault.json", "short"),
            ok(saved_to(target)));
  EXPECT_EQ(read_file(target), "short");
  // Only the target is left in the folder: no temporary file remains.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(files.path()),
                          std::filesystem::directory_iterator()),
            1);
  auto request = device.host().dialog_requests().back();
  EXPECT_EQ(request.filter.name, "Vault");
  EXPECT_EQ(request.suggested_name, "my vault.json");
}

TEST_F(FileCommands, SaveKeepsTheModeOfAReplacedFile) {
  auto target = files.path() / "sheet.txt";
  write_file(target, "old");
  ::chmod(target.c_str(), 0640);
  ASSERT_TRUE(save({Mode::Path, target.string()}, "Sheet.TXT", "new").ok);
  struct stat info {};
  ::stat(target.c_str(), &info);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(device.host().dialog_requests().back().filter.name, "Recovery sheet");
}

TEST_F(FileCommands, SaveOutcomes) {
  std::string dir = files.path().string();
  std::filesystem::create_directory(files.path() / "folder");
  EXPECT_EQ(save({Mode::Cancel, ""}, "a.json", "x"), ok(R"({"saved":false,"path":null})"));
  EXPECT_EQ(save({Mode::Drop, ""}, "a.json", "x"),
            error("save dialog channel closed: channel closed"));
  Answer remote = save({Mode::Url, "smb://server/a.json"}, "a.json", "x");
  EXPECT_EQ(remote.text.rfind("invalid path: ", 0), 0u) << remote.text;
  EXPECT_EQ(save({Mode::Path, dir + "/nowhere/a.json"}, "a.json", "x"),
            error("write failed: No such file or directory"));
  EXPECT_EQ(save({Mode::Path, dir + "/folder"}, "a.json", "x"),
            error("write failed: Is a directory"));
  EXPECT_TRUE(std::filesystem::is_directory(files.path() / "folder"));
}

// A write that fails part-way (here: over the file size limit) must leave the
// file that was there whole.
TEST_F(FileCommands, FailedWriteKeepsTheOldFile) {
  auto target = files.path() / "vault.json";
  write_file(target, "the old vault");
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 4096;
  ::setrlimit(RLIMIT_FSIZE, &small);
  Answer answer = save({Mode::Path, target.string()}, "vault.json", std::string(100000, 'n'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(answer, error("write failed: File too large"));
  EXPECT_EQ(read_file(target), "the old vault");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(files.path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(FileCommands, SaveThroughASymbolicLinkWritesItsTarget) {
  auto real = files.path() / "real.json";
  auto link = files.path() / "link.json";
  write_file(real, "old");
  std::filesystem::create_symlink(real, link);
  ASSERT_TRUE(save({Mode::Path, link.string()}, "link.json", "new").ok);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(read_file(real), "new");
}

TEST_F(FileCommands, Clipboard) {
  EXPECT_EQ(call("copy_to_clipboard", R"({"text":"vault text"})"), ok("null"));
  EXPECT_EQ(device.host().clipboard(), "vault text");
  EXPECT_EQ(call("copy_to_clipboard", R"({"text":""})"), ok("null"));
  EXPECT_EQ(device.host().clipboard(), "");
  device.host().set_clipboard_failure("no display");
  EXPECT_EQ(call("copy_to_clipboard", R"({"text":"x"})"),
            error("clipboard write failed: no display"));
  EXPECT_EQ(call("copy_to_clipboard", R"({"text":1})"),
            error("invalid args `text` for command `copy_to_clipboard`: invalid type: integer `1`, "
                  "expected a string"));
}

TEST_F(FileCommands, RefusedPayloadShowsNoDialog) {
  for (const char* args : {R"({"payload":{"filename":"a","filename":"b","text":"t"}})",
                           R"({"payload":["a"]})", R"({})"})
    EXPECT_FALSE(call("save_vault_file", args).ok);
  EXPECT_TRUE(device.host().dialog_requests().empty());
  EXPECT_TRUE(call("save_vault_file", R"({"payload":["a.json","t"]})").ok);
}

}  // namespace
}  // namespace uvo::testing
