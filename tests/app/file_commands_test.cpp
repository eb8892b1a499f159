/*
 * Tests the file commands (pick, save and clipboard) through the command fixture. Each test sets
 * the host's dialog script, calls the command, then compares the whole Answer text and what is
 * left in a scratch folder. Some tests lower process limits: the address-space limit, and the
 * file-size limit in one case. Those run the command in a forked or death-test child, so the limit
 * and any fatal signal end there. The exception is the in-process file-size test, which restores
 * the limit itself.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>

#include <nlohmann/json.hpp>

#include "app/file_commands.h"
#include "tests/app/command_fixture.h"
#include "tests/support/address_space.h"

namespace uvo::testing {
namespace {

using nlohmann::json;
using Mode = DialogScript::Mode;

// The answer to a cancelled pick, as exact JSON text: nothing loaded, with text and filename both
// null.
constexpr const char* kCancelledPick = R"({"loaded":false,"text":null,"filename":null})";

class FileCommands : public CommandTest {
 protected:
  // The script must be set before the call, because the host copies it under its lock when the
  // dialog opens. It stays in force for later picks until it is set again.
  Answer pick(DialogScript script) {
    device.host().set_pick_script(std::move(script));
    return call("pick_vault_file");
  }
  // The filename only shapes the dialog request (filter and suggested name). Where the text goes
  // is decided by the save script's answer.
  Answer save(DialogScript script, const std::string& filename, const std::string& text) {
    device.host().set_save_script(std::move(script));
    return call("save_vault_file",
                json{{"payload", {{"filename", filename}, {"text", text}}}}.dump());
  }
  // An ordered_json keeps "saved" before "path". A plain json sorts keys alphabetically, which
  // would put "path" first and fail the text comparison.
  std::string saved_to(const std::filesystem::path& path) {
    return nlohmann::ordered_json{{"saved", true}, {"path", path.string()}}.dump();
  }

  // A fresh folder for each test. Several tests count its entries to show that no temporary file
  // was left beside the target.
  ScratchFolder files;
};

TEST_F(FileCommands, PickAnswers) {
  write_file(files.path() / "vault.json", "{\"v\":1,\"t\":\"ä\"}");
  write_file(files.path() / "empty.txt", "");
  // 0xE9 alone is not valid UTF-8. It sits at index 3 (c=0, a=1, f=2), which is the index the
  // expected error names.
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
  // The script value is printed on failure so the failing case can be told apart.
  for (const Case& c : cases)
    EXPECT_EQ(pick(c.script), c.answer) << c.script.value;
  // Every dialog opened is recorded, so the first request shows the title the pick dialog asked
  // for.
  auto requests = device.host().dialog_requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].title, "Open a vault");
}

// The answer of a pick, or nothing when none came in time. A pick that
// waits on a named pipe is then freed by opening the pipe's writing end.
std::optional<Answer> pick_in_time(Device& device, DialogScript script) {
  device.host().set_pick_script(script);
  auto reply = std::make_shared<FutureReply>();
  auto answer = reply->answer();
  // Dispatching with a FutureReply lets the test wait with a timeout instead of blocking on the
  // answer.
  device.layer().dispatch(Invocation{"pick_vault_file", "{}", reply}, device.host());
  if (answer.wait_for(std::chrono::seconds(20)) == std::future_status::ready)
    return answer.get();
  // If the pick is stuck opening the FIFO for reading, this open succeeds, and closing it gives
  // the reader end-of-file. With no reader, O_NONBLOCK makes the open fail at once instead of
  // hanging, hence the check.
  int writer = ::open(script.value.c_str(), O_WRONLY | O_NONBLOCK);
  if (writer >= 0)
    ::close(writer);
  // Waiting for the late answer keeps the command from running on past this function. The empty
  // result tells the caller that it came too late.
  answer.wait();
  return std::nullopt;
}

// What no vault or backup can be is refused before anything is read, and a
// named pipe does not hold the command.
TEST_F(FileCommands, PickRefusesWhatIsNoVaultFile) {
  auto pipe = files.path() / "pipe.json";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  auto big = files.path() / "big.json";
  write_file(big, "");
  // The size is 64 << 20 = 67,108,864 bytes plus one, just over the size the refusal is expected
  // to allow.
  std::filesystem::resize_file(big, (std::uintmax_t{64} << 20) + 1);  // sparse: no disk used
  // The pipe is checked first and with ASSERT, so the endless devices below are only tried once
  // pipes are shown to be refused.
  auto pipe_answer = pick_in_time(device, {Mode::Path, pipe.string()});
  ASSERT_TRUE(pipe_answer.has_value()) << "the pick waited on the pipe";
  // Only with pipes refused is it safe to offer a device that never ends.
  ASSERT_EQ(*pipe_answer, error("read failed: not a regular file"));
  // The link resolves to /dev/zero, so the file-type check must judge the target and not the link.
  std::filesystem::create_symlink("/dev/zero", files.path() / "zero.json");
  const std::pair<std::string, Answer> cases[] = {
      {(files.path() / "zero.json").string(), error("read failed: not a regular file")},
      {"/dev/zero", error("read failed: not a regular file")},
      {"/dev/null", error("read failed: not a regular file")},
      {big.string(), error("read failed: File too large")},
  };
  for (const auto& [path, expected] : cases)
    EXPECT_EQ(pick_in_time(device, {Mode::Path, path}), expected) << path;
}

// VmSize is given in kB. Taking the substring from index 7 skips "VmSize:", and stoull skips the
// spaces and stops at " kB". For example, "VmSize:   123456 kB" gives 126,418,944 bytes. The
// result is 0 when no such line exists.
std::uintmax_t address_space_in_use() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmSize:", 0) == 0)
      return std::stoull(line.substr(7)) * 1024;
  return 0;
}

// A step after the dialog that runs out of memory answers with the failure;
// it does not end the process. The file is allowed, but its answer (every
// NUL written as \u0000) cannot be formed within the limit.
TEST_F(FileCommands, PickThatRunsOutOfMemoryAnswers) {
  if (!test::kAddressSpaceCanBeLimited)
    GTEST_SKIP() << "address space cannot be limited under a sanitizer";
  // The threadsafe style re-runs the test binary for the child, which is sound when threads
  // already exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto nuls = files.path() / "nuls.json";
  EXPECT_EXIT(
      {
        write_file(nuls, "");
        std::filesystem::resize_file(nuls, std::uintmax_t{60} << 20);
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = address_space_in_use() + (std::uintmax_t{256} << 20);
        ::setrlimit(RLIMIT_AS, &limit);
        Answer answer = pick({Mode::Path, nuls.string()});
        std::fprintf(stderr, "%s\n", answer.text.c_str());
        std::_Exit(answer == error("internal bug: std::bad_alloc") ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "internal bug: std::bad_alloc");
}

TEST_F(FileCommands, SaveWritesAndReplacesWhole) {
  auto target = files.path() / "my vault.json";
  // 5000 bytes are written first so that the shorter second save shows the file was replaced whole
  // and no old tail was kept.
  EXPECT_EQ(save({Mode::Path, target.string()}, "my vault.json", std::string(5000, 'x')),
            ok(saved_to(target)));
  // The %20 in the URL is decoded to the space in the file name.
  EXPECT_EQ(save({Mode::Url, "file://" + files.path().string() + "/my%20vault.json"},
                 "my vault.json", "short"),
            ok(saved_to(target)));
  EXPECT_EQ(read_file(target), "short");
  // Only the target is left in the folder: no temporary file remains.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(files.path()),
                          std::filesystem::directory_iterator()),
            1);
  // back() is the request of the most recent save, here the one named "my vault.json", which gets
  // the "Vault" filter.
  auto request = device.host().dialog_requests().back();
  EXPECT_EQ(request.filter.name, "Vault");
  EXPECT_EQ(request.suggested_name, "my vault.json");
}

TEST_F(FileCommands, SaveKeepsTheModeOfAReplacedFile) {
  auto target = files.path() / "sheet.txt";
  write_file(target, "old");
  ::chmod(target.c_str(), 0640);
  // The upper-case extension still selects the "Recovery sheet" filter, as the last check shows.
  ASSERT_TRUE(save({Mode::Path, target.string()}, "Sheet.TXT", "new").ok);
  struct stat info {};
  ::stat(target.c_str(), &info);
  // Masking with 07777 compares all permission bits, including setuid, setgid and sticky.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(device.host().dialog_requests().back().filter.name, "Recovery sheet");
}

// A new file may be an identity backup, so it is private whatever the
// umask; a save through a dangling link creates the file the link names.
TEST_F(FileCommands, SaveCreatesNewFilesPrivateAndThroughLinks) {
  std::filesystem::create_directory(files.path() / "backups");
  const auto link = files.path() / "latest.json";
  // The link's relative target resolves against the link's own folder, and "backups" exists, so
  // the save can create the file there.
  std::filesystem::create_symlink("backups/identity.json", link);
  // Under umask 022 a file created with 0666 would be 0644, so an expected 0600 shows the mode is
  // set regardless of umask. The mask is restored before any check.
  mode_t saved_mask = ::umask(022);
  Answer answer = save({Mode::Path, link.string()}, "identity.json", "backup");
  ::umask(saved_mask);
  // The answer names the path the dialog returned (the link), not the file it resolves to.
  EXPECT_EQ(answer, ok(saved_to(link)));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  const auto target = files.path() / "backups/identity.json";
  EXPECT_EQ(read_file(target), "backup");
  struct stat info {};
  ::stat(target.c_str(), &info);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(FileCommands, SaveOutcomes) {
  std::string dir = files.path().string();
  std::filesystem::create_directory(files.path() / "folder");
  EXPECT_EQ(save({Mode::Cancel, ""}, "a.json", "x"), ok(R"({"saved":false,"path":null})"));
  EXPECT_EQ(save({Mode::Drop, ""}, "a.json", "x"),
            error("save dialog channel closed: channel closed"));
  // Only the "invalid path: " prefix is checked; the rest of the text is not fixed here.
  Answer remote = save({Mode::Url, "smb://server/a.json"}, "a.json", "x");
  EXPECT_EQ(remote.text.rfind("invalid path: ", 0), 0u) << remote.text;
  EXPECT_EQ(save({Mode::Path, dir + "/nowhere/a.json"}, "a.json", "x"),
            error("write failed: No such file or directory"));
  EXPECT_EQ(save({Mode::Path, dir + "/folder"}, "a.json", "x"),
            error("write failed: Is a directory"));
  // A failed save onto a folder must leave the folder in place.
  EXPECT_TRUE(std::filesystem::is_directory(files.path() / "folder"));
}

// A write that fails part-way (here: over the file size limit) must leave the
// file that was there whole.
TEST_F(FileCommands, FailedWriteKeepsTheOldFile) {
  auto target = files.path() / "vault.json";
  write_file(target, "the old vault");
  // With SIGXFSZ ignored, going over the size limit makes write fail with EFBIG instead of killing
  // the test process.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  // Only the soft limit is lowered, so the unchanged hard limit lets the saved limit be restored
  // below.
  rlimit small = saved;
  small.rlim_cur = 4096;
  ::setrlimit(RLIMIT_FSIZE, &small);
  // 100,000 bytes against a 4096-byte limit: the write fails part-way.
  Answer answer = save({Mode::Path, target.string()}, "vault.json", std::string(100000, 'n'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(answer, error("write failed: File too large"));
  EXPECT_EQ(read_file(target), "the old vault");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(files.path()),
                          std::filesystem::directory_iterator()),
            1);
}

// A save that dies while it writes (here at the file size limit) leaves
// nothing beside the user's file: the new text has no name until it is whole.
TEST(FileSave, DyingWhileWritingLeavesNothingBesideTheFile) {
  ScratchFolder files;
  const auto target = files.path() / "vault.json";
  write_file(target, "the old vault");
  // Forking lets the signal kill only the child, which builds its own Device.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Device device;
    if (!device.start().ok())
      std::_Exit(1);
    rlimit small{};
    // Soft and hard limits are both lowered, and SIGXFSZ is reset to its default, so crossing 4096
    // bytes kills the child.
    small.rlim_cur = small.rlim_max = 4096;
    ::setrlimit(RLIMIT_FSIZE, &small);
    std::signal(SIGXFSZ, SIG_DFL);
    device.host().set_save_script({Mode::Path, target.string()});
    device.call(
        "save_vault_file",
        json{{"payload", {{"filename", "vault.json"}, {"text", std::string(100000, 'n')}}}}.dump());
    // Reached only if the save returned. The parent then sees a normal exit and WIFSIGNALED fails.
    std::_Exit(2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the save did not die: " << status;
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  EXPECT_EQ(read_file(target), "the old vault");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(files.path()),
                          std::filesystem::directory_iterator()),
            1);
}

// The system would cut the path at the NUL and write another file than the
// answer names.
TEST_F(FileCommands, PathsWithANulAreRefused) {
  std::string dir = files.path().string();
  write_file(files.path() / "a", "a file that a cut path would name");
  const DialogScript answers[] = {{Mode::Url, "file://" + dir + "/a%00b"},
                                  {Mode::Url, "file://localhost" + dir + "/a%00"},
                                  {Mode::Path, dir + std::string("/a\0b", 4)}};
  for (const DialogScript& answer : answers) {
    EXPECT_EQ(save(answer, "a.json", "new"), error("invalid path: path holds a NUL byte"))
        << answer.value;
    // A pick refuses these paths with the same advice as any answer it cannot read.
    EXPECT_EQ(pick(answer), error(kPickAdvice)) << answer.value;
  }
  EXPECT_EQ(read_file(files.path() / "a"), "a file that a cut path would name");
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
  // An empty text is stored as an empty clipboard, not refused.
  EXPECT_EQ(call("copy_to_clipboard", R"({"text":""})"), ok("null"));
  EXPECT_EQ(device.host().clipboard(), "");
  device.host().set_clipboard_failure("no display");
  EXPECT_EQ(call("copy_to_clipboard", R"({"text":"x"})"),
            error("clipboard write failed: no display"));
  // A wrong argument type is reported with both the argument and the command named.
  EXPECT_EQ(call("copy_to_clipboard", R"({"text":1})"),
            error("invalid args `text` for command `copy_to_clipboard`: invalid type: integer `1`, "
                  "expected a string"));
}

TEST_F(FileCommands, RefusedPayloadShowsNoDialog) {
  // A duplicate key, a one-element array and a missing payload are each refused before any dialog
  // opens.
  for (const char* args : {R"({"payload":{"filename":"a","filename":"b","text":"t"}})",
                           R"({"payload":["a"]})", R"({})"})
    EXPECT_FALSE(call("save_vault_file", args).ok);
  EXPECT_TRUE(device.host().dialog_requests().empty());
  // A two-element array is taken as filename and text. The save script is still its default
  // Cancel, so this answers ok without writing.
  EXPECT_TRUE(call("save_vault_file", R"({"payload":["a.json","t"]})").ok);
}

}  // namespace
}  // namespace uvo::testing
