// Replaces a file in one step, durably: the text goes to a sibling temporary
// file, is flushed to disk, and is renamed over the target; then the folder is
// flushed, so the rename itself survives a crash. A failed write leaves the
// old file as it was.
//
// The app's own stores are private: their temporary file is created with
// mode 0600. A file the user picked keeps the permissions it had; see
// AtomicWriteOptions::Permissions.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "result.h"

namespace uvo {

struct AtomicWriteError {
  enum class Step { CreateFolder, Encode, Write, SetMode, Rename };
  Step step;
  std::error_code code;  // the system's error, except for Encode
  std::string message;   // the producer's text, for Encode only
};

// Takes a file's text piece by piece, so a large text never has to be held
// whole: the producer appends to `buffer()` and calls `spill()` now and then.
class TextSink {
 public:
  virtual ~TextSink() = default;
  std::string& buffer() { return buffer_; }
  // Passes the buffer on once it is large; false when that write failed.
  bool spill() { return buffer_.size() < kSpillSize || flush(); }
  // Passes the buffer on now; false when that write failed.
  virtual bool flush() = 0;

 protected:
  static constexpr std::size_t kSpillSize = 4 * 1024 * 1024;
  std::string buffer_;
};

// Appends the text to the sink, or fails with a text of its own.
using TextProducer = std::function<Result<void>(TextSink& sink)>;

// The system calls that a test may replace to provoke a fault.
struct FileSyscalls {
  int (*set_mode)(int fd, unsigned mode);
  int (*flush)(int fd);
};
FileSyscalls real_file_syscalls();

struct AtomicWriteOptions {
  enum class Permissions {
    // For the app's own files. The temporary file is "<stem>.json.tmp", mode
    // 0600 from the start, and missing folders on the way are created.
    Private,
    // For a file the user picked. A replaced file keeps its permissions, a new
    // one gets the process's usual ones (0666 less the umask). A symbolic link
    // is written through, as a plain write would, not replaced. The temporary
    // file is a hidden sibling with a random name, removed on any failure.
    KeepExisting,
  };
  Permissions permissions = Permissions::Private;
  // When false, a private temporary file whose mode cannot be set is still
  // used.
  bool mode_required = true;
  FileSyscalls syscalls = real_file_syscalls();
};

// "peers.json" -> "peers.json.tmp", "store" -> "store.json.tmp".
std::filesystem::path temporary_path_for(const std::filesystem::path& path);

Result<void, AtomicWriteError> write_file_atomically(const std::filesystem::path& path,
                                                     std::string_view text,
                                                     const AtomicWriteOptions& options = {});
// A producer that fails leaves no temporary file behind.
Result<void, AtomicWriteError> write_file_atomically(const std::filesystem::path& path,
                                                     const TextProducer& produce,
                                                     const AtomicWriteOptions& options = {});

}  // namespace uvo
