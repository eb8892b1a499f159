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

// Writes the buffer to the open temporary file; keeps the first errno.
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

// ".vault.json.tmp": hidden, and the same for every save of the file.
std::filesystem::path hidden_temporary_for(const std::filesystem::path& target) {
  return target.parent_path() / ("." + target.filename().string() + ".tmp");
}

// "peers.json" -> "peers", "store" -> "store".
std::string stem_of(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot != 0)
    name.resize(dot);
  return name;
}

// What the names of a private file's own staging files start with.
std::string unique_prefix_for(const std::filesystem::path& target) {
  return stem_of(target) + ".json.";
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

// The new file, open for writing and held, and the temporary name that it
// has or will take.
struct Temporary {
  staging::Held file;
  bool named;
};

std::filesystem::path temporary_name(const std::filesystem::path& target,
                                     const AtomicWriteOptions& options) {
  return options.permissions == Permissions::Private ? temporary_path_for(target)
                                                     : hidden_temporary_for(target);
}

// A new file at the temporary name, never one that was there: what is left
// there may be a link or a second name of a file elsewhere, and writing
// into it would change that file.
Result<Temporary, AtomicWriteError> named_temporary(const std::filesystem::path& target,
                                                    const AtomicWriteOptions& options) {
  // A private file staged for later stays apart from the writes meanwhile.
  const bool apart = options.staging == AtomicWriteOptions::Staging::Unnamed &&
                     options.permissions == Permissions::Private;
  auto created = apart ? staging::create_unique(target.parent_path(), unique_prefix_for(target))
                       : staging::create(temporary_name(target, options));
  if (!created)
    return failed(Step::Write, created.error());
  return Temporary{std::move(created).value(), true};
}

Result<Temporary, AtomicWriteError> open_temporary(const std::filesystem::path& target,
                                                   const AtomicWriteOptions& options) {
  if (options.staging == AtomicWriteOptions::Staging::Unnamed) {
    std::filesystem::path folder = target.parent_path();
    int fd = options.syscalls.open_unnamed(folder.empty() ? "." : folder.c_str());
    // Held only once it has a name: until then nobody else can find it.
    if (fd >= 0)
      return Temporary{{fd, -1, temporary_name(target, options)}, false};
    if (!lacks_unnamed_files(errno))
      return failed(Step::Write, errno);
  }
  return named_temporary(target, options);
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

std::filesystem::path temporary_path_for(const std::filesystem::path& path) {
  return path.parent_path() / (stem_of(path) + ".json.tmp");
}

PendingReplacement::PendingReplacement(std::filesystem::path target,
                                       std::filesystem::path temporary, int unnamed_fd, int lock,
                                       const FileSyscalls& syscalls)
    : target_(std::move(target)),
      temporary_(std::move(temporary)),
      unnamed_fd_(unnamed_fd),
      lock_(lock),
      syscalls_(syscalls),
      named_(unnamed_fd < 0) {}

PendingReplacement::PendingReplacement(PendingReplacement&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      unnamed_fd_(std::exchange(other.unnamed_fd_, -1)),
      lock_(std::exchange(other.lock_, -1)),
      syscalls_(other.syscalls_),
      named_(other.named_),
      settled_(std::exchange(other.settled_, true)) {}

PendingReplacement::~PendingReplacement() {
  discard();
}

void PendingReplacement::discard() {
  if (settled_)
    return;
  settled_ = true;
  // Removed while still held, so that it is surely this writer's own.
  if (named_)
    staging::remove_own(lock_, temporary_);
  if (unnamed_fd_ >= 0)
    ::close(std::exchange(unnamed_fd_, -1));
  if (lock_ >= 0)
    ::close(std::exchange(lock_, -1));
}

Result<void, AtomicWriteError> PendingReplacement::name_unnamed() {
  auto lock = staging::hold(unnamed_fd_);
  if (!lock)
    return failed(Step::Rename, lock.error());
  lock_ = *lock;
  if (auto linked = staging::link(lock_, temporary_); !linked)
    return failed(Step::Rename, linked.error());
  return {};
}

Result<void, AtomicWriteError> PendingReplacement::commit() {
  if (settled_)
    return failed(Step::Rename, EINVAL);
  if (!named_) {
    if (auto named = name_unnamed(); !named) {
      discard();
      return named;
    }
    named_ = true;
    ::close(std::exchange(unnamed_fd_, -1));
  }
  if (syscalls_.rename(temporary_.c_str(), target_.c_str()) != 0) {
    int error_number = errno;
    discard();
    return failed(Step::Rename, error_number);
  }
  settled_ = true;
  // Let go only now: until the rename another writer would take it for left.
  ::close(std::exchange(lock_, -1));
  flush_folder(target_.parent_path(), syscalls_);
  return {};
}

Result<PendingReplacement, AtomicWriteError> prepare_replacement(
    const std::filesystem::path& path, const TextProducer& produce,
    const AtomicWriteOptions& options) {
  auto target = resolve_target(path, options);
  if (!target)
    return target.failure();
  if (options.permissions == Permissions::Private)
    staging::remove_leftovers(target->path.parent_path(), unique_prefix_for(target->path));
  auto temporary = open_temporary(target->path, options);
  if (!temporary)
    return temporary.failure();
  const staging::Held& file = temporary->file;
  PendingReplacement pending(target->path, file.name, temporary->named ? -1 : file.fd, file.lock,
                             options.syscalls);
  auto written = fill_temporary(file.fd, produce, options, target->keep_mode);
  // A named file is closed now, whole; a nameless one stays open until it
  // is named.
  if (temporary->named) {
    int closed = ::close(file.fd);
    if (written && closed != 0)
      written = failed(Step::Write, errno);
  }
  if (!written)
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
