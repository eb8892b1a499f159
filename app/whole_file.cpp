/*
 * Reads a file to its end with POSIX calls, 64 KiB at a time. A failing open or read returns the
 * errno of that failure.
 */
#include "whole_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace uvo {

Result<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
  auto last_error = [] { return std::error_code(errno, std::system_category()); };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return fail(last_error());
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    // An interrupted read is retried, not reported.
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0) {
      // errno is taken before close, since close may change it.
      std::error_code error = last_error();
      ::close(fd);
      return fail(error);
    }
    if (got == 0)
      break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return content;
}

}  // namespace uvo
