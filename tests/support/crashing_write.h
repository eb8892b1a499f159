// A write that dies as a crash would: run in a child process, which the
// write's faulty system call (one that raises SIGKILL) ends.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <csignal>
#include <filesystem>

#include "base/atomic_file.h"

namespace uvo::test {

inline void write_in_a_child_that_dies(const std::filesystem::path& path,
                                       const AtomicWriteOptions& options) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    (void)write_file_atomically(path, "crashed", options);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

}  // namespace uvo::test
