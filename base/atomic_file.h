// Replaces a file in one step, durably: the text goes to a staging file
// beside the target (base/staging_file.h), is flushed to disk, and is renamed
// over the target; then the folder is flushed, so the rename itself survives
// a crash. A failed write leaves the old file as it was and removes its
// staging file. Where the file system has files without a name (O_TMPFILE),
// the text goes to one, which takes its staging name only once it is whole
// and flushed, so a crash while it is written leaves nothing. The text goes
// to the file as it is produced, a piece at a time, so a write holds no
// second copy of a large text.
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
#include "base/staging_file.h"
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
  // A new file without a name in the folder (O_TMPFILE), or -1 with errno;
  // a test refuses it with EOPNOTSUPP, as a vfat or NFS folder does.
  int (*open_unnamed)(const char* folder);
  int (*rename)(const char* from, const char* to);
};
FileSyscalls real_file_syscalls();

struct AtomicWriteOptions {
  enum class Permissions {
    // The app's own files. Missing folders on the way are created, and the
    // file is 0600.
    Private,
    // A file the user picked. A replaced file keeps its permissions; a new one
    // is 0600, since what is saved here may be a backup of the identity. A
    // symbolic link is written through to the file it finally names, which is
    // created when missing, as a plain write would.
    //
    // A file with a second hard link is replaced under the saved name only:
    // the other names keep the old text. Writing in place would keep the link
    // but could leave a torn file under every name after a crash or a full
    // disk; the old text outliving the save is the safe side of that choice.
    KeepExisting,
  };
  Permissions permissions = Permissions::Private;
  // When false, a private staging file whose mode cannot be set is still
  // used.
  bool mode_required = true;
  FileSyscalls syscalls = real_file_syscalls();
};

// Where the writes of `target` stage: "peers.json" in
// "peers.<16 hex digits>.json.tmp", a picked "vault.json" hidden in
// ".vault.json.<16 hex digits>.tmp"; earlier writes shared "peers.json.tmp"
// and ".vault.json.tmp".
staging::Names staging_names_for(const std::filesystem::path& target,
                                 AtomicWriteOptions::Permissions permissions);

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
  PendingReplacement(std::filesystem::path target, staging::Names names, staging::Staged file,
                     const FileSyscalls& syscalls);
  void discard();

  std::filesystem::path target_;
  staging::Names names_;
  staging::Staged file_;  // its name empty until it has one
  FileSyscalls syscalls_;
  bool settled_ = false;
};

Result<PendingReplacement, AtomicWriteError> prepare_replacement(
    const std::filesystem::path& path, const TextProducer& produce,
    const AtomicWriteOptions& options = {});

Result<void, AtomicWriteError> write_file_atomically(const std::filesystem::path& path,
                                                     std::string_view text,
                                                     const AtomicWriteOptions& options = {});
// A producer that fails leaves no staging file behind.
Result<void, AtomicWriteError> write_file_atomically(const std::filesystem::path& path,
                                                     const TextProducer& produce,
                                                     const AtomicWriteOptions& options = {});

}  // namespace uvo
