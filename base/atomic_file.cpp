#include "atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace uvo {
namespace {

using Step = AtomicWriteError::Step;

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
// first failure otherwise.
Result<void, AtomicWriteError> fill_temporary(int fd, const TextProducer& produce,
                                              const AtomicWriteOptions& options) {
  // A temporary file left by an earlier failed save keeps its old mode, so
  // the mode is set before any byte is written.
  if (retrying(options.syscalls.set_mode, fd, 0600) != 0 && options.mode_required)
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
  std::filesystem::path folder = path.parent_path();
  if (!folder.empty()) {
    std::error_code code;
    std::filesystem::create_directories(folder, code);
    if (code)
      return fail(AtomicWriteError{Step::CreateFolder, code, {}});
  }
  std::filesystem::path temporary = temporary_path_for(path);
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0)
    return failed(Step::Write, errno);
  auto filled = fill_temporary(fd, produce, options);
  int closed = ::close(fd);
  if (filled && closed != 0)
    filled = failed(Step::Write, errno);
  if (!filled) {
    if (filled.error().step == Step::Encode)
      ::unlink(temporary.c_str());
    return filled;
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0)
    return failed(Step::Rename, errno);
  flush_folder(folder, options.syscalls);
  return {};
}

}  // namespace uvo
