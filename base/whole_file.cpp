/*
 * Reads a bounded regular file whole. read_whole_file opens the file without blocking, refusal
 * checks the open descriptor's type and size with fstat, and read_to_end reads in 64 KiB chunks
 * while enforcing the bound again. After a successful open, the descriptor is closed on every
 * path. Each failure carries an error_code, either from errno or from the not-regular category.
 */
#include "base/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace uvo {

namespace {

// The not-regular case gets a category of its own, because no errc names it; message ignores the
// value.
class NotRegularCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "whole_file"; }
  std::string message(int) const override { return "not a regular file"; }
};

std::error_code not_regular() {
  static const NotRegularCategory category;
  return {1, category};
}

std::error_code last_error() {
  return {errno, std::system_category()};
}

// Why the open file may not be read, or nothing.
std::error_code refusal(int fd, std::size_t max_bytes, std::size_t& size) {
  struct stat info {};
  if (::fstat(fd, &info) != 0)
    return last_error();
  if (S_ISDIR(info.st_mode))
    return std::make_error_code(std::errc::is_a_directory);
  if (!S_ISREG(info.st_mode))
    return not_regular();
  // The checks run on the open descriptor rather than the path, so the file that was checked is
  // the file that is read.
  if (static_cast<std::uintmax_t>(info.st_size) > max_bytes)
    return std::make_error_code(std::errc::file_too_large);
  size = static_cast<std::size_t>(info.st_size);
  return {};
}

// Reads to the end, but never more than `max_bytes`: the file may grow while
// it is read.
Result<std::string, std::error_code> read_to_end(int fd, std::size_t size, std::size_t max_bytes) {
  std::string content;
  // The size from fstat only sets the first allocation; the loop still reads until read returns 0.
  content.reserve(size);
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is retried.
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      return fail(last_error());
    if (got == 0)
      return content;
    // content.size() never exceeds max_bytes, since only a chunk that fits is appended, so this
    // subtraction cannot wrap. With max_bytes 10 and 8 bytes held, a 3-byte chunk fails.
    if (static_cast<std::size_t>(got) > max_bytes - content.size())
      return fail(std::make_error_code(std::errc::file_too_large));
    content.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

Result<std::string, std::error_code> read_whole_file(const std::filesystem::path& path,
                                                     std::size_t max_bytes) {
  // Without O_NONBLOCK, opening a named pipe would wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0)
    return fail(last_error());
  std::size_t size = 0;
  if (std::error_code refused = refusal(fd, max_bytes, size)) {
    ::close(fd);
    return fail(refused);
  }
  auto content = read_to_end(fd, size, max_bytes);
  ::close(fd);
  return content;
}

}  // namespace uvo
