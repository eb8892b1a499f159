#include "base/atomic_file.h"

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

long real_write(int fd, const char* data, std::size_t size) {
  return ::write(fd, data, size);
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
  FileSink(int fd, const FileSyscalls& syscalls) : fd_(fd), syscalls_(syscalls) {
    buffer_.reserve(kSpillSize * 2);
  }

  bool flush() override {
    std::string_view text = buffer_;
    while (error_ == 0 && !text.empty()) {
      long written = syscalls_.write(fd_, text.data(), text.size());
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
  const FileSyscalls& syscalls_;
  int error_ = 0;
};

// Fills, restricts and flushes the temporary file; the step and error of the
// first failure otherwise. `keep_mode` is the mode of the file it replaces.
Result<void, AtomicWriteError> fill_temporary(int fd, const TextProducer& produce,
                                              const AtomicWriteOptions& options,
                                              std::optional<unsigned> keep_mode) {
  // Created 0600, but a strict umask may have taken more than that.
  if (options.permissions == Permissions::Private &&
      retrying(options.syscalls.set_mode, fd, 0600) != 0 && options.mode_required)
    return failed(Step::SetMode, errno);
  FileSink sink(fd, options.syscalls);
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

// As many links in a row as the kernel follows before it gives up.
constexpr int kMaxLinkHops = 40;

// The file that a path finally names once its symbolic links are followed,
// as open() follows them; it need not exist yet. ELOOP after too many links.
Result<std::filesystem::path, int> final_target(std::filesystem::path path) {
  for (int hops = 0; hops <= kMaxLinkHops; ++hops) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
      return path;
    std::error_code error;
    auto next = std::filesystem::read_symlink(path, error);
    if (error)
      return fail(error.value());
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return fail(ELOOP);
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

// Opens a new temporary file, private, never through a link. A stale one is
// removed first: it may be a link or a second name of a file elsewhere, and
// writing into it would change that file.
Result<int, AtomicWriteError> create_temporary(const std::filesystem::path& temporary,
                                               bool remove_stale) {
  if (remove_stale && ::unlink(temporary.c_str()) != 0 && errno != ENOENT)
    return failed(Step::Write, errno);
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    return failed(Step::Write, errno);
  return fd;
}

// The mode that the new file takes from the one it replaces, if any.
Result<std::optional<unsigned>, AtomicWriteError> existing_mode(
    const std::filesystem::path& target) {
  struct stat existing {};
  if (::stat(target.c_str(), &existing) != 0)
    return std::optional<unsigned>();
  if (S_ISDIR(existing.st_mode))
    return failed(Step::Write, EISDIR);
  return std::optional<unsigned>(existing.st_mode & 07777);
}

}  // namespace

FileSyscalls real_file_syscalls() {
  return {real_set_mode, real_flush, real_write};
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
  std::filesystem::path target = path;
  std::optional<unsigned> keep_mode;
  if (private_file) {
    std::error_code code;
    if (!path.parent_path().empty())
      std::filesystem::create_directories(path.parent_path(), code);
    if (code)
      return fail(AtomicWriteError{Step::CreateFolder, code, {}});
  } else {
    auto resolved = final_target(path);
    if (!resolved)
      return failed(Step::Write, resolved.error());
    target = std::move(resolved).value();
    auto mode = existing_mode(target);
    if (!mode)
      return mode.failure();
    keep_mode = *mode;
  }
  std::filesystem::path temporary =
      private_file ? temporary_path_for(target) : hidden_temporary_for(target);
  auto fd = create_temporary(temporary, private_file);
  if (!fd)
    return fd.failure();
  auto written = fill_temporary(*fd, produce, options, keep_mode);
  int closed = ::close(*fd);
  if (written && closed != 0)
    written = failed(Step::Write, errno);
  if (written && ::rename(temporary.c_str(), target.c_str()) != 0)
    written = failed(Step::Rename, errno);
  if (!written) {
    ::unlink(temporary.c_str());
    return written;
  }
  flush_folder(target.parent_path(), options.syscalls);
  return {};
}

}  // namespace uvo
