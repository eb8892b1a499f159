#include "base/staging_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>

namespace uvo::staging {
namespace {

constexpr std::size_t kUniqueDigits = 16;
constexpr std::string_view kSuffix = ".tmp";

int lock_whole(int fd, short type, int command) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  int result;
  do {
    result = ::fcntl(fd, command, &lock);
  } while (result != 0 && errno == EINTR);
  return result;
}

// Whether `name` is the file that `fd` is open on.
bool names(const std::filesystem::path& name, int fd) {
  struct stat open_file {};
  struct stat named {};
  return ::fstat(fd, &open_file) == 0 && ::lstat(name.c_str(), &named) == 0 &&
         open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

enum class Look { Clear, Held, Again };
enum class Wait { No, Yes };

Result<Look, int> unlinked(const std::filesystem::path& name) {
  if (::unlink(name.c_str()) == 0)
    return Look::Clear;
  if (errno == ENOENT)
    return Look::Again;
  return fail(errno);
}

// One look at what lies at `name`, removing it unless a live writer holds
// it. Again when it changed meanwhile, or its writer has finished with it.
Result<Look, int> look(const std::filesystem::path& name, Wait wait) {
  struct stat info {};
  if (::lstat(name.c_str(), &info) != 0)
    return errno == ENOENT ? Result<Look, int>(Look::Clear) : fail(errno);
  // A link, a folder and the like: not a writer's file.
  if (!S_ISREG(info.st_mode))
    return unlinked(name);
  int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == EACCES)
    return unlinked(name);  // its lock cannot be read; removed, as without locks
  if (fd < 0)
    return errno == ENOENT || errno == ELOOP ? Result<Look, int>(Look::Again) : fail(errno);
  Result<Look, int> seen = Look::Again;
  if (names(name, fd)) {
    const bool locked = lock_whole(fd, F_RDLCK, F_OFD_SETLK) == 0;
    if (!locked && (errno == EAGAIN || errno == EACCES)) {
      // Its writer is alive; once it lets go the file is in place or gone.
      if (wait == Wait::No)
        seen = Look::Held;
      else
        (void)lock_whole(fd, F_RDLCK, F_OFD_SETLKW);
    } else if (names(name, fd)) {
      // Locked, or a file system without locks: nobody holds it.
      seen = unlinked(name);
    }
  }
  ::close(fd);
  return seen;
}

std::string unique_suffix() {
  std::random_device random;
  char digits[kUniqueDigits + 1];
  std::snprintf(digits, sizeof digits, "%08x%08x", random(), random());
  return std::string(digits) + std::string(kSuffix);
}

bool is_unique_name(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + kUniqueDigits + kSuffix.size() || !name.starts_with(prefix) ||
      !name.ends_with(kSuffix))
    return false;
  return name.substr(prefix.size(), kUniqueDigits).find_first_not_of("0123456789abcdef") ==
         std::string_view::npos;
}

// Removes what lies at `name` unless a live writer holds it, whom it waits
// for.
Result<void, int> clear(const std::filesystem::path& name) {
  for (;;) {
    auto seen = look(name, Wait::Yes);
    if (!seen)
      return seen.failure();
    if (*seen == Look::Clear)
      return {};
  }
}

std::string proc_path(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

// The new file at `name`, held; EEXIST when something came first.
Result<Held, int> create_held(const std::filesystem::path& name) {
  for (;;) {
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
      return fail(errno);
    auto lock = hold(fd);
    if (!lock) {
      remove_own(fd, name);
      ::close(fd);
      return lock.failure();
    }
    if (names(name, *lock))
      return Held{fd, *lock, name};
    // Taken for a leftover before it was held, and removed.
    ::close(*lock);
    ::close(fd);
  }
}

}  // namespace

Result<int, int> hold(int fd) {
  // Opened anew, not duplicated, so that the lock outlives `fd`; without
  // /proc, shared with `fd`, which then tells its close only later.
  int lock = ::open(proc_path(fd).c_str(), O_WRONLY | O_CLOEXEC);
  if (lock < 0)
    lock = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (lock < 0)
    return fail(errno);
  // Without locks on this file system the file is held by nobody.
  (void)lock_whole(lock, F_WRLCK, F_OFD_SETLKW);
  return lock;
}

Result<Held, int> create(const std::filesystem::path& name) {
  for (;;) {
    if (auto cleared = clear(name); !cleared)
      return cleared.failure();
    auto created = create_held(name);
    if (created || created.error() != EEXIST)
      return created;
  }
}

Result<void, int> link(int lock, const std::filesystem::path& name) {
  // Through /proc, which needs no privilege, unlike AT_EMPTY_PATH.
  const std::string self = proc_path(lock);
  for (;;) {
    if (auto cleared = clear(name); !cleared)
      return cleared.failure();
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
      return {};
    if (errno != EEXIST)
      return fail(errno);
  }
}

Result<Held, int> create_unique(const std::filesystem::path& folder, std::string_view prefix) {
  for (;;) {
    auto created = create_held(folder / (std::string(prefix) + unique_suffix()));
    if (created || created.error() != EEXIST)
      return created;
  }
}

void remove_leftovers(const std::filesystem::path& folder, std::string_view prefix) {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder.empty() ? "." : folder, error);
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    if (is_unique_name(entries->path().filename().native(), prefix))
      (void)look(entries->path(), Wait::No);
  }
}

void remove_own(int lock, const std::filesystem::path& name) {
  if (names(name, lock))
    ::unlink(name.c_str());
}

}  // namespace uvo::staging
