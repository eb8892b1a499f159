#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "base/staging_file.h"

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

int real_rename(const char* from, const char* to) {
  return ::rename(from, to);
}

int retrying(int (*call)(int, unsigned), int fd, unsigned mode) {
  int result;
  do {
    result = call(fd, mode);
  } while (result != 0 && errno == EINTR);
  return result;
}

// Writes the buffer to the open staging file; keeps the first errno.
class FileSink final : public TextSink {
 public:
  FileSink(int fd, const FileSyscalls& syscalls) : fd_(fd), syscalls_(syscalls) {
    // A piece and the part that a producer appends past it before it spills.
    buffer_.reserve(kPieceSize + kPieceSize / 4);
  }

  bool flush() override {
    std::string_view text = buffer_;
    while (error_ == 0 && !text.empty()) {
      long written = syscalls_.write(fd_, text.data(), text.size());
      if (written > 0)
        text.remove_prefix(static_cast<std::size_t>(written));
      else if (written == 0)
        error_ = EIO;  // no progress and no reason: asking again would repeat it
      else if (errno != EINTR)
        error_ = errno;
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

// Fills, restricts and flushes the staging file; the step and error of the
// first failure otherwise. `keep_mode` is the mode of the file it replaces.
Result<void, AtomicWriteError> fill_staged(int fd, const TextProducer& produce,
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

// "peers.json" -> "peers", "store" -> "store".
std::string stem_of(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot != 0)
    name.resize(dot);
  return name;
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

int real_open_unnamed(const char* folder) {
  return ::open(folder, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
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

// The errors by which a file system says it has no unnamed files.
bool lacks_unnamed_files(int error_number) {
  return error_number == EOPNOTSUPP || error_number == EISDIR || error_number == EINVAL;
}

// The new file, open for writing: without a name where the file system
// allows, until it is whole; else held under a name of its own.
Result<staging::Staged, AtomicWriteError> open_staged(const staging::Names& names,
                                                      const FileSyscalls& syscalls) {
  const std::filesystem::path& folder = names.folder;
  int fd = syscalls.open_unnamed(folder.empty() ? "." : folder.c_str());
  if (fd >= 0)
    return staging::Staged{fd, {}};
  if (!lacks_unnamed_files(errno))
    return failed(Step::Write, errno);
  auto created = staging::create(names);
  if (!created)
    return failed(Step::Write, created.error());
  return std::move(created).value();
}

// The file that is replaced, once its links are followed, and the mode the
// new one takes from it. The app's own files are never links and stay 0600.
struct Target {
  std::filesystem::path path;
  std::optional<unsigned> keep_mode;
};

Result<Target, AtomicWriteError> resolve_target(const std::filesystem::path& path,
                                                const AtomicWriteOptions& options) {
  if (options.permissions == Permissions::Private) {
    std::error_code code;
    if (!path.parent_path().empty())
      std::filesystem::create_directories(path.parent_path(), code);
    if (code)
      return fail(AtomicWriteError{Step::CreateFolder, code, {}});
    return Target{path, std::nullopt};
  }
  auto resolved = final_target(path);
  if (!resolved)
    return failed(Step::Write, resolved.error());
  auto mode = existing_mode(*resolved);
  if (!mode)
    return mode.failure();
  return Target{std::move(resolved).value(), *mode};
}

}  // namespace

FileSyscalls real_file_syscalls() {
  return {real_set_mode, real_flush, real_write, real_open_unnamed, real_rename};
}

staging::Names staging_names_for(const std::filesystem::path& target,
                                 AtomicWriteOptions::Permissions permissions) {
  if (permissions == Permissions::Private)
    return {target.parent_path(), stem_of(target), ".json.tmp"};
  return {target.parent_path(), "." + target.filename().string(), ".tmp"};
}

PendingReplacement::PendingReplacement(std::filesystem::path target, staging::Names names,
                                       staging::Staged file, const FileSyscalls& syscalls)
    : target_(std::move(target)),
      names_(std::move(names)),
      file_(std::move(file)),
      syscalls_(syscalls) {}

PendingReplacement::PendingReplacement(PendingReplacement&& other) noexcept
    : target_(std::move(other.target_)),
      names_(std::move(other.names_)),
      file_{std::exchange(other.file_.fd, -1), std::move(other.file_.name)},
      syscalls_(other.syscalls_),
      settled_(std::exchange(other.settled_, true)) {}

PendingReplacement::~PendingReplacement() {
  discard();
}

void PendingReplacement::discard() {
  if (settled_)
    return;
  settled_ = true;
  // Removed while still held, so that it is surely this writer's own.
  if (!file_.name.empty() && staging::names_file(file_.name, file_.fd))
    ::unlink(file_.name.c_str());
  ::close(std::exchange(file_.fd, -1));
}

Result<void, AtomicWriteError> PendingReplacement::commit() {
  if (settled_)
    return failed(Step::Rename, EINVAL);
  if (file_.name.empty()) {
    auto linked = staging::link(file_.fd, names_);
    if (!linked) {
      discard();
      return failed(Step::Write, linked.error());  // it could not be staged beside the target
    }
    file_.name = std::move(linked).value();
  }
  // Only a file that this writer still holds under its name is its own.
  if (!staging::names_file(file_.name, file_.fd)) {
    discard();
    return failed(Step::Rename, ENOENT);
  }
  if (syscalls_.rename(file_.name.c_str(), target_.c_str()) != 0) {
    int error_number = errno;
    discard();
    return failed(Step::Rename, error_number);
  }
  settled_ = true;
  // Let go only now: until the rename a cleaner would take it for left.
  ::close(std::exchange(file_.fd, -1));
  flush_folder(target_.parent_path(), syscalls_);
  return {};
}

Result<PendingReplacement, AtomicWriteError> prepare_replacement(
    const std::filesystem::path& path, const TextProducer& produce,
    const AtomicWriteOptions& options) {
  auto target = resolve_target(path, options);
  if (!target)
    return target.failure();
  staging::Names names = staging_names_for(target->path, options.permissions);
  auto staged = open_staged(names, options.syscalls);
  if (!staged)
    return staged.failure();
  const int fd = staged->fd;
  PendingReplacement pending(target->path, std::move(names), std::move(staged).value(),
                             options.syscalls);
  if (auto written = fill_staged(fd, produce, options, target->keep_mode); !written)
    return written.failure();  // `pending` removes what was written
  return pending;
}

Result<void, AtomicWriteError> write_file_atomically(const std::filesystem::path& path,
                                                     std::string_view text,
                                                     const AtomicWriteOptions& options) {
  return write_file_atomically(
      path,
      [text](TextSink& sink) -> Result<void> {
        (void)sink.append(text);  // a failed write is the sink's to report
        return {};
      },
      options);
}

Result<void, AtomicWriteError> write_file_atomically(const std::filesystem::path& path,
                                                     const TextProducer& produce,
                                                     const AtomicWriteOptions& options) {
  auto pending = prepare_replacement(path, produce, options);
  if (!pending)
    return pending.failure();
  return pending->commit();
}

}  // namespace uvo
