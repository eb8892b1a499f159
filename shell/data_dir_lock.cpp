/*
 * Takes a non-blocking exclusive flock on instance.lock in the data directory and keeps the
 * descriptor open inside DataDirLock. Closing that descriptor, by the destructor or at process
 * exit, releases the lock.
 */
#include "shell/data_dir_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace uvo {

Result<DataDirLock> DataDirLock::acquire(const std::filesystem::path& dir) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error)
    return fail("cannot create the data folder " + dir.string() + ": " + error.message());
  ::chmod(dir.c_str(), 0700);
  const std::filesystem::path lock_path = dir / "instance.lock";
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0)
    return fail("cannot open " + lock_path.string() + ": " + std::strerror(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // errno is saved first, because close may overwrite it.
    const int cause = errno;
    ::close(fd);
    if (cause == EWOULDBLOCK)
      return fail("UVO is already running with the data folder " + dir.string() +
                  ". Close it before starting another copy.");
    return fail("cannot lock " + lock_path.string() + ": " + std::strerror(cause));
  }
  return DataDirLock(fd);
}

// A moved-from lock holds -1 and closes nothing.
DataDirLock::~DataDirLock() {
  if (fd_ >= 0)
    ::close(fd_);
}

}  // namespace uvo
