// Replaces a file in one step, durably: the text goes to a temporary file
// beside the target, is flushed to disk, and is renamed over the target; then
// the folder is flushed, so the rename itself survives a crash. A failed
// write leaves the old file as it was and removes its temporary file.
//
// The temporary file is always a new file, created exclusively with mode
// 0600 and without following a link, so nothing placed at its name beforehand
// (a link to another file, a second name of one) is written or changed. Its
// writer holds it until it is in place or removed (base/staging_file.h), so
// that what a crash left at a temporary name is removed by the next write of
// that file, while a live writer's file is left alone, and each writer
// removes only its own. The text goes to the file as it is produced, a
// piece at a time, so a write holds no second copy of a large text.
// The app's own stores stay private; a file the user picked keeps the
// permissions it had; see AtomicWriteOptions::Permissions.
//
// The two halves can run apart: prepare_replacement writes the new file
// whole, and PendingReplacement::commit then puts it in place, so that a step
// that must come between (a keychain write) is all that separates them.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/result.h"
#include "base/text_sink.h"

namespace uvo {

struct AtomicWriteError {
  enum class Step { CreateFolder, Encode, Write, SetMode, Rename };
  Step step;
  std::error_code code;  // the system's error, except for Encode
  std::string message;   // the producer's text, for Encode only
};

// Appends the text to the sink, or fails with a text of its own.
using TextProducer = std::function<Result<void>(TextSink& sink)>;

// The system calls that a test may replace to provoke a fault.
struct FileSyscalls {
  int (*set_mode)(int fd, unsigned mode);
  int (*flush)(int fd);
  long (*write)(int fd, const char* data, std::size_t size);
  // A new file without a name in the folder (O_TMPFILE), or -1 with errno.
  int (*open_unnamed)(const char* folder);
  int (*rename)(const char* from, const char* to);
};
FileSyscalls real_file_syscalls();

struct AtomicWriteOptions {
  enum class Permissions {
    // For the app's own files, each written by one writer at a time. The
    // temporary file is "<stem>.json.tmp", which the write first clears of
    // what a crash left there. Missing folders on the way are created. The
    // file is 0600.
    Private,
    // For a file the user picked. A replaced file keeps its permissions; a new
    // one is 0600, since what is saved here may be a backup of the identity.
    // A symbolic link is written through to the file it finally names, which
    // is created when missing, as a plain write would. The temporary file is
    // ".<name>.tmp" beside that file: a crash leaves at most that one, and
    // the next save of the file removes it. A second save of the file while
    // one runs waits for it at that name, so both finish whole, one after
    // the other (so one thread must not prepare two replacements of a file
    // at once: the second would wait for the first).
    //
    // A file with a second hard link is replaced under the saved name only:
    // the other names keep the old text. Writing in place would keep the link
    // but could leave a torn file under every name after a crash or a full
    // disk; the old text outliving the save is the safe side of that choice.
    KeepExisting,
  };
  Permissions permissions = Permissions::Private;
  // Where the text goes before the rename.
  enum class Staging {
    // A file under its temporary name from the start.
    Named,
    // A file without a name (O_TMPFILE) that takes its temporary name only
    // once it is whole and flushed, just before the rename: a crash while it
    // is written leaves nothing behind, and another write of the same
    // temporary name in between cannot get in its way. Where the file
    // system has no such files, a private file is staged under a name of
    // its own, "<stem>.json.<16 hex digits>.tmp", which other writes leave
    // alone; each private write removes those that a crash left. A picked
    // file is staged under its one temporary name.
    Unnamed,
  };
  Staging staging = Staging::Named;
  // When false, a private temporary file whose mode cannot be set is still
  // used.
  bool mode_required = true;
  FileSyscalls syscalls = real_file_syscalls();
};

// "peers.json" -> "peers.json.tmp", "store" -> "store.json.tmp".
std::filesystem::path temporary_path_for(const std::filesystem::path& path);

// A new file written whole and flushed, not yet in place. Dropped without a
// commit, it is removed and the old file stays as it was.
class PendingReplacement {
 public:
  PendingReplacement(PendingReplacement&& other) noexcept;
  PendingReplacement& operator=(PendingReplacement&&) = delete;
  ~PendingReplacement();

  // Renames the new file over the target and flushes the folder. On a
  // failure the old file stays and the new one is removed. Once only.
  Result<void, AtomicWriteError> commit();

 private:
  friend Result<PendingReplacement, AtomicWriteError> prepare_replacement(
      const std::filesystem::path& path, const TextProducer& produce,
      const AtomicWriteOptions& options);
  PendingReplacement(std::filesystem::path target, std::filesystem::path temporary, int unnamed_fd,
                     int lock, const FileSyscalls& syscalls);
  Result<void, AtomicWriteError> name_unnamed();
  void discard();

  std::filesystem::path target_;
  std::filesystem::path temporary_;  // the file's name, or the one it takes
  int unnamed_fd_;                   // the nameless file, open until it is named
  int lock_;                         // holds it while it has a name, until settled
  FileSyscalls syscalls_;
  bool named_;
  bool settled_ = false;
};

Result<PendingReplacement, AtomicWriteError> prepare_replacement(
    const std::filesystem::path& path, const TextProducer& produce,
    const AtomicWriteOptions& options = {});

Result<void, AtomicWriteError> write_file_atomically(const std::filesystem::path& path,
                                                     std::string_view text,
                                                     const AtomicWriteOptions& options = {});
// A producer that fails leaves no temporary file behind.
Result<void, AtomicWriteError> write_file_atomically(const std::filesystem::path& path,
                                                     const TextProducer& produce,
                                                     const AtomicWriteOptions& options = {});

}  // namespace uvo
