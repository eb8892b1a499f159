#include "base/staging_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

namespace uvo::staging {
namespace {

constexpr std::size_t kUniqueDigits = 16;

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

std::filesystem::path unique_name(const Names& names) {
  std::random_device random;
  char digits[kUniqueDigits + 1];
  std::snprintf(digits, sizeof digits, "%08x%08x", random(), random());
  return names.folder / (names.prefix + "." + digits + names.suffix);
}

Result<void, int> unlinked(const std::filesystem::path& name) {
  if (::unlink(name.c_str()) == 0 || errno == ENOENT)
    return {};
  return fail(errno);
}

// Removes what lies at `name` unless a live writer may hold it.
Result<void, int> remove_if_left(const std::filesystem::path& name) {
  struct stat info {};
  if (::lstat(name.c_str(), &info) != 0)
    return {};
  // A link, a folder and the like: not a writer's file.
  if (!S_ISREG(info.st_mode))
    return unlinked(name);
  int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return {};  // gone or changed meanwhile, or its lock cannot be tested
  const bool held =
      lock_whole(fd, F_RDLCK, F_OFD_SETLK) != 0 && (errno == EAGAIN || errno == EACCES);
  Result<void, int> removed;
  if (!held && names_file(name, fd))
    removed = unlinked(name);
  ::close(fd);
  return removed;
}

// Holds the new file that `fd` is open on, waiting for a cleaner that took
// it first.
void hold(int fd) {
  // Without locks on this file system the file is held by nobody.
  (void)lock_whole(fd, F_WRLCK, F_OFD_SETLKW);
}

// Removes each staging file of `names` that no live writer holds; fails
// with the error of one that cannot be removed.
Result<void, int> remove_leftovers(const Names& names) {
  std::error_code error;
  std::filesystem::directory_iterator entries(names.folder.empty() ? "." : names.folder, error);
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    if (!names.match(entries->path().filename().native()))
      continue;
    if (auto removed = remove_if_left(entries->path()); !removed)
      return removed;
  }
  return {};
}

}  // namespace

bool Names::match(std::string_view file_name) const {
  if (file_name == prefix + suffix)
    return true;
  if (file_name.size() != prefix.size() + 1 + kUniqueDigits + suffix.size() ||
      !file_name.starts_with(prefix) || file_name[prefix.size()] != '.' ||
      !file_name.ends_with(suffix))
    return false;
  return file_name.substr(prefix.size() + 1, kUniqueDigits).find_first_not_of("0123456789abcdef") ==
         std::string_view::npos;
}

Result<Staged, int> create(const Names& names) {
  if (auto removed = remove_leftovers(names); !removed)
    return removed.failure();
  for (;;) {
    auto name = unique_name(names);
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST)
      continue;
    if (fd < 0)
      return fail(errno);
    hold(fd);
    if (names_file(name, fd))
      return Staged{fd, name};
    // Taken for a leftover before it was held, and removed.
    ::close(fd);
  }
}

Result<std::filesystem::path, int> link(int fd, const Names& names) {
  if (auto removed = remove_leftovers(names); !removed)
    return removed.failure();
  hold(fd);  // before it has a name, so that no cleaner can take it
  // Through /proc, which needs no privilege, unlike AT_EMPTY_PATH.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  for (;;) {
    auto name = unique_name(names);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
      return name;
    if (errno != EEXIST)
      return fail(errno);
  }
}

bool names_file(const std::filesystem::path& name, int fd) {
  struct stat open_file {};
  struct stat named {};
  return ::fstat(fd, &open_file) == 0 && ::lstat(name.c_str(), &named) == 0 &&
         open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

}  // namespace uvo::staging
