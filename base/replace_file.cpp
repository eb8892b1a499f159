/*
 * Replaces a file by writing a uniquely named hidden temporary beside it, fsyncing that, copying
 * the old permission bits, and renaming it over the target. The folder is then synced so that the
 * rename lasts. A symbolic link is resolved first, so its destination is replaced and not the link
 * itself. On failure the temporary is unlinked and the error text is returned.
 */
#include "replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>

namespace uvo {

namespace {

std::string os_error(int code) {
  return std::error_code(code, std::system_category()).message();
}

// A symbolic link is written through, as a plain write would, not replaced.
std::filesystem::path resolve_target(const std::filesystem::path& path) {
  std::error_code error;
  if (std::filesystem::is_symlink(path, error)) {
    auto target = std::filesystem::canonical(path, error);
    if (!error)
      return target;
  }
  return path;
}

std::filesystem::path sibling_temp_path(const std::filesystem::path& target) {
  std::random_device random;
  char suffix[17];
  // Two random 32-bit values give 16 hex digits, e.g. ".notes.txt.0a1b2c3d4e5f6789.tmp" for
  // notes.txt.
  std::snprintf(suffix, sizeof suffix, "%08x%08x", random(), random());
  return target.parent_path() / ("." + target.filename().string() + "." + suffix + ".tmp");
}

Result<void> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    // A write may take fewer bytes than asked, so the loop resumes after the written prefix, and
    // it retries after EINTR.
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR)
        continue;
      return fail(os_error(errno));
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::fsync(fd) != 0)
    return fail(os_error(errno));
  return {};
}

void sync_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

Result<void> replace_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::path target = resolve_target(path);
  struct stat existing {};
  bool replacing = ::stat(target.c_str(), &existing) == 0;
  if (replacing && S_ISDIR(existing.st_mode))
    return fail(os_error(EISDIR));

  std::filesystem::path temp = sibling_temp_path(target);
  // O_EXCL makes a name clash fail instead of writing into a file that already exists.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0)
    return fail(os_error(errno));
  Result<void> written = write_all(fd, text);
  if (written && replacing && ::fchmod(fd, existing.st_mode & 07777) != 0)
    written = fail(os_error(errno));
  // close is always tried so that the descriptor is released, but its error counts only when
  // nothing failed before it.
  if (::close(fd) != 0 && written)
    written = fail(os_error(errno));
  if (written && ::rename(temp.c_str(), target.c_str()) != 0)
    written = fail(os_error(errno));
  if (!written) {
    ::unlink(temp.c_str());
    return written;
  }
  sync_folder(target.parent_path());
  return {};
}

}  // namespace uvo
