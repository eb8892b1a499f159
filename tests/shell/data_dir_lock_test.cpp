/*
 * Checks that DataDirLock::acquire creates the data folder with owner-only permissions. It also
 * checks that the lock holds against a second process until it goes out of scope. Each check forks
 * a child that tries the same lock and reports the outcome through its exit status.
 */
#include "shell/data_dir_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/test_files.h"

namespace uvo {
namespace {

// The lock must hold against another process, as a second copy of the app is.
bool other_process_can_lock(const std::filesystem::path& dir) {
  const pid_t child = fork();
  // _exit skips the child's atexit handlers and stream flushing, so the forked copy of the test
  // runner adds no output of its own.
  if (child == 0)
    _exit(DataDirLock::acquire(dir).ok() ? 0 : 1);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(DataDirLock, CreatesThePrivateFolderAndKeepsOthersOut) {
  test::ScratchFolder scratch;
  const auto dir = scratch / "com.talmo-vault.uvo";
  {
    auto lock = DataDirLock::acquire(dir);
    ASSERT_TRUE(lock.ok()) << lock.error();
    struct stat info {};
    ASSERT_EQ(stat(dir.c_str(), &info), 0);
    // Permission bits 0700 let only the owner read, write or enter the folder.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_FALSE(other_process_can_lock(dir));
  }
  // The lock ended with its block, so another process can take the folder again.
  EXPECT_TRUE(other_process_can_lock(dir));
}

TEST(DataDirLock, TellsTheUserWhichFolderIsInUse) {
  test::ScratchFolder scratch;
  const auto dir = scratch / "com.talmo-vault.uvo";
  auto lock = DataDirLock::acquire(dir);
  ASSERT_TRUE(lock.ok());
  const pid_t child = fork();
  if (child == 0) {
    auto second = DataDirLock::acquire(dir);
    const std::string expected = "UVO is already running with the data folder " + dir.string() +
                                 ". Close it before starting another copy.";
    _exit(!second.ok() && second.error() == expected ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace uvo
