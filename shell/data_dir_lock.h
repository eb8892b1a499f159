// Holds an exclusive lock on the data directory for the life of the process,
// so that two copies never write the same store files. The lock goes with
// the process, however it ends.
#pragma once

#include <filesystem>

#include "base/result.h"

namespace uvo {

class DataDirLock {
 public:
  // Creates the directory (mode 0700) when missing and takes its lock; fails
  // with a text for the user when another copy holds it.
  static Result<DataDirLock> acquire(const std::filesystem::path& dir);

  DataDirLock(DataDirLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  DataDirLock& operator=(DataDirLock&&) = delete;
  ~DataDirLock();

 private:
  explicit DataDirLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace uvo
