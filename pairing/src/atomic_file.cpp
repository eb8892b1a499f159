#include "atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace uvo {
namespace {

using Step = AtomicWriteError::Step;

Failure<AtomicWriteError> failed(Step step, int error_number) {
  return fail(AtomicWriteError{step, std::error_code(error_number, std::generic_category())});
}

int real_set_mode(int fd, unsigned mode) {
  return ::fchmod(fd, static_cast<mode_t>(mode));
}

int real_flush(int fd) {
  return ::fsync(fd);
}

int retrying(int (*call)(int, unsigned), int fd, unsigned mode) {
  int result;
  do {
    result = call(fd, mode);
  } while (result != 0 && errno == EINTR);
  return result;
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Writes, restricts and flushes the temporary file; the step and errno of the
// first failure otherwise.
Result<void, AtomicWriteError> fill_temporary(const std::filesystem::path& temporary,
                                              std::string_view text,
                                              const AtomicWriteOptions& options) {
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0)
    return failed(Step::Write, errno);
  // A temporary file left by an earlier failed save keeps its old mode, so
  // the mode is set before any byte is written.
  if (retrying(options.syscalls.set_mode, fd, 0600) != 0 && options.mode_required) {
    int error_number = errno;
    ::close(fd);
    return failed(Step::SetMode, error_number);
  }
  if (!write_all(fd, text) || options.syscalls.flush(fd) != 0) {
    int error_number = errno;
    ::close(fd);
    return failed(Step::Write, error_number);
  }
  if (::close(fd) != 0)
    return failed(Step::Write, errno);
  return {};
}

// Makes the rename durable. The new file is already complete and in place,
// so a folder that cannot be flushed does not fail the write.
void flush_folder(const std::filesystem::path& folder, const FileSyscalls& syscalls) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return;
  syscalls.flush(fd);
  ::close(fd);
}

}  // namespace

FileSyscalls real_file_syscalls() {
  return {real_set_mode, real_flush};
}

std::filesystem::path temporary_path_for(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot != 0)
    name.resize(dot);
  return path.parent_path() / (name + ".json.tmp");
}

Result<void, AtomicWriteError> write_file_atomically(const std::filesystem::path& path,
                                                     std::string_view text,
                                                     const AtomicWriteOptions& options) {
  std::filesystem::path folder = path.parent_path();
  if (!folder.empty()) {
    std::error_code code;
    std::filesystem::create_directories(folder, code);
    if (code)
      return fail(AtomicWriteError{Step::CreateFolder, code});
  }
  std::filesystem::path temporary = temporary_path_for(path);
  auto filled = fill_temporary(temporary, text, options);
  if (!filled)
    return filled;
  if (::rename(temporary.c_str(), path.c_str()) != 0)
    return failed(Step::Rename, errno);
  flush_folder(folder, options.syscalls);
  return {};
}

}  // namespace uvo
