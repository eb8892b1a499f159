#include "atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <random>

namespace uvo {
namespace {

using Step = AtomicWriteError::Step;
using Permissions = AtomicWriteOptions::Permissions;

Failure<AtomicWriteError> failed(Step step, int error_number) {
  return fail(AtomicWriteError{step, std::error_code(error_number, std::generic_category()), {}});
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

// Writes the buffer to the open temporary file; keeps the first errno.
class FileSink final : public TextSink {
 public:
  explicit FileSink(int fd) : fd_(fd) { buffer_.reserve(kSpillSize * 2); }

  bool flush() override {
    std::string_view text = buffer_;
    while (error_ == 0 && !text.empty()) {
      ssize_t written = ::write(fd_, text.data(), text.size());
      if (written < 0 && errno != EINTR)
        error_ = errno;
      else if (written > 0)
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    buffer_.clear();
    return error_ == 0;
  }
  int error() const { return error_; }

 private:
  int fd_;
  int error_ = 0;
};

// Fills, restricts and flushes the temporary file; the step and error of the
// first failure otherwise. `keep_mode` is the mode of the file it replaces.
Result<void, AtomicWriteError> fill_temporary(int fd, const TextProducer& produce,
                                              const AtomicWriteOptions& options,
                                              std::optional<unsigned> keep_mode) {
  // A temporary file left by an earlier failed save keeps its old mode, so
  // the mode is set before any byte is written.
  if (options.permissions == Permissions::Private &&
      retrying(options.syscalls.set_mode, fd, 0600) != 0 && options.mode_required)
    return failed(Step::SetMode, errno);
  FileSink sink(fd);
  auto produced = produce(sink);
  if (sink.error() != 0)
    return failed(Step::Write, sink.error());
  if (!produced)
    return fail(AtomicWriteError{Step::Encode, {}, std::move(produced).error()});
  if (!sink.flush())
    return failed(Step::Write, sink.error());
  if (options.syscalls.flush(fd) != 0)
    return failed(Step::Write, errno);
  if (keep_mode && retrying(options.syscalls.set_mode, fd, *keep_mode) != 0)
    return failed(Step::SetMode, errno);
  return {};
}

// A symbolic link is written through, as a plain write would, not replaced.
std::filesystem::path resolve_link(const std::filesystem::path& path) {
  std::error_code error;
  if (std::filesystem::is_symlink(path, error)) {
    auto target = std::filesystem::canonical(path, error);
    if (!error)
      return target;
  }
  return path;
}

// ".vault.json.0123456789abcdef.tmp": hidden, and never one that exists.
std::filesystem::path hidden_temporary_for(const std::filesystem::path& target) {
  std::random_device random;
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%08x%08x", random(), random());
  return target.parent_path() / ("." + target.filename().string() + "." + suffix + ".tmp");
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
  return write_file_atomically(
      path,
      [text](TextSink& sink) -> Result<void> {
        sink.buffer().assign(text);
        return {};
      },
      options);
}

Result<void, AtomicWriteError> write_file_atomically(const std::filesystem::path& path,
                                                     const TextProducer& produce,
                                                     const AtomicWriteOptions& options) {
  const bool private_file = options.permissions == Permissions::Private;
  std::filesystem::path target = private_file ? path : resolve_link(path);
  std::filesystem::path folder = target.parent_path();
  std::optional<unsigned> keep_mode;
  if (private_file && !folder.empty()) {
    std::error_code code;
    std::filesystem::create_directories(folder, code);
    if (code)
      return fail(AtomicWriteError{Step::CreateFolder, code, {}});
  }
  if (struct stat existing{}; !private_file && ::stat(target.c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode))
      return failed(Step::Write, EISDIR);
    keep_mode = existing.st_mode & 07777;
  }
  std::filesystem::path temporary =
      private_file ? temporary_path_for(target) : hidden_temporary_for(target);
  int fd = private_file ? ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)
                        : ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0)
    return failed(Step::Write, errno);
  auto written = fill_temporary(fd, produce, options, keep_mode);
  int closed = ::close(fd);
  if (written && closed != 0)
    written = failed(Step::Write, errno);
  if (written && ::rename(temporary.c_str(), target.c_str()) != 0)
    written = failed(Step::Rename, errno);
  if (!written) {
    // A private temporary file has a fixed name and the next write truncates
    // it; a hidden one has a random name, so nothing else would remove it.
    if (!private_file || written.error().step == Step::Encode)
      ::unlink(temporary.c_str());
    return written;
  }
  flush_folder(folder, options.syscalls);
  return {};
}

}  // namespace uvo
