#include "atomic_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <cerrno>

#include "store_test_support.h"

namespace uvo {
namespace {

using test::read_file;
using test::ScratchFolder;
using test::write_file;

unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

TEST(AtomicFile, TemporaryPathReplacesTheExtension) {
  const std::pair<std::string, std::string> cases[] = {
      {"/d/peers.json", "/d/peers.json.tmp"},
      {"/d/chat-messages.json", "/d/chat-messages.json.tmp"},
      {"/d/store", "/d/store.json.tmp"},
      {"/d/.store", "/d/.store.json.tmp"},
      {"/d/a.b.txt", "/d/a.b.json.tmp"},
      {"peers.json", "peers.json.tmp"},
  };
  for (const auto& [path, temporary] : cases)
    EXPECT_EQ(temporary_path_for(path), temporary) << path;
}

TEST(AtomicFile, WritesPrivatelyCreatingFoldersAndLeavesNoTemporary) {
  ScratchFolder folder;
  const auto path = folder / "a/b/peers.json";
  // Even a temporary file left readable by an earlier failure ends up private.
  std::filesystem::create_directories(path.parent_path());
  write_file(temporary_path_for(path), "stale");
  ::chmod(temporary_path_for(path).c_str(), 0644);

  ASSERT_TRUE(write_file_atomically(path, "{}"));
  EXPECT_EQ(read_file(path), "{}");
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_FALSE(std::filesystem::exists(temporary_path_for(path)));
}

// The temporary file is a link to /dev/full, so every write to it fails the
// way a full disk does.
TEST(AtomicFile, FullDiskLeavesTheOldFileWhole) {
  ScratchFolder folder;
  const auto path = folder / "peers.json";
  write_file(path, "old bytes");
  std::filesystem::create_symlink("/dev/full", temporary_path_for(path));
  auto written = write_file_atomically(path, "new bytes");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().step, AtomicWriteError::Step::Write);
  EXPECT_EQ(written.error().code, std::errc::no_space_on_device);
  EXPECT_EQ(read_file(path), "old bytes");
}

TEST(AtomicFile, FaultsAtEachStepKeepTheOldFile) {
  ScratchFolder folder;
  const auto path = folder / "peers.json";
  write_file(path, "old bytes");

  // A folder in the way of the temporary file.
  std::filesystem::create_directory(temporary_path_for(path));
  auto blocked = write_file_atomically(path, "new");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().step, AtomicWriteError::Step::Write);
  EXPECT_EQ(read_file(path), "old bytes");
  std::filesystem::remove(temporary_path_for(path));

  // A flush that fails: nothing is renamed over the old file.
  AtomicWriteOptions failing_flush;
  failing_flush.syscalls.flush = [](int) {
    errno = EIO;
    return -1;
  };
  auto unflushed = write_file_atomically(path, "new", failing_flush);
  ASSERT_FALSE(unflushed);
  EXPECT_EQ(unflushed.error().code, std::errc::io_error);
  EXPECT_EQ(read_file(path), "old bytes");

  // A parent that is a file cannot become a folder.
  auto no_folder = write_file_atomically(path / "x.json", "new");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().step, AtomicWriteError::Step::CreateFolder);
}

TEST(AtomicFile, RenameOntoAFolderFails) {
  ScratchFolder folder;
  const auto path = folder / "peers.json";
  std::filesystem::create_directories(path / "inside");
  auto written = write_file_atomically(path, "new");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().step, AtomicWriteError::Step::Rename);
  EXPECT_TRUE(std::filesystem::is_directory(path / "inside"));
}

TEST(AtomicFile, ModeFailureStopsOnlyWhenRequired) {
  ScratchFolder folder;
  const auto path = folder / "chat-messages.json";
  AtomicWriteOptions options;
  options.syscalls.set_mode = [](int, unsigned) {
    errno = EPERM;
    return -1;
  };
  auto refused = write_file_atomically(path, "new", options);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().step, AtomicWriteError::Step::SetMode);
  EXPECT_FALSE(std::filesystem::exists(path));

  options.mode_required = false;
  ASSERT_TRUE(write_file_atomically(path, "new", options));
  EXPECT_EQ(read_file(path), "new");
  // Created private from the start, so it is private anyway.
  EXPECT_EQ(mode_of(path) & 077, 0u);
}

// A file the user picked: a new one gets the umask's permissions, a replaced
// one keeps its own, and no temporary file is left either way.
TEST(AtomicFile, KeepExistingPermissions) {
  ScratchFolder folder;
  AtomicWriteOptions options;
  options.permissions = AtomicWriteOptions::Permissions::KeepExisting;
  const auto fresh = folder / "new.txt";
  const auto replaced = folder / "old.txt";
  write_file(replaced, "old");
  ::chmod(replaced.c_str(), 0640);
  mode_t saved = ::umask(027);
  auto wrote_fresh = write_file_atomically(fresh, "fresh", options);
  ::umask(saved);
  ASSERT_TRUE(wrote_fresh);
  ASSERT_TRUE(write_file_atomically(replaced, "new", options));
  EXPECT_EQ(mode_of(fresh), 0640u);
  EXPECT_EQ(mode_of(replaced), 0640u);
  EXPECT_EQ(read_file(replaced), "new");
  auto refused = write_file_atomically(
      replaced, [](TextSink&) -> Result<void> { return fail(std::string("no text")); }, options);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "no text");
  EXPECT_EQ(read_file(replaced), "new");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                          std::filesystem::directory_iterator()),
            2);
}

}  // namespace
}  // namespace uvo
