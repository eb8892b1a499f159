// Replaces a file in one step, privately and durably: the text goes to a
// sibling temporary file created with mode 0600, is flushed to disk, and is
// renamed over the target; then the folder is flushed, so the rename itself
// survives a crash. A failed write leaves the old file as it was.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "result.h"

namespace uvo {

struct AtomicWriteError {
  enum class Step { CreateFolder, Write, SetMode, Rename };
  Step step;
  std::error_code code;
};

// The system calls that a test may replace to provoke a fault.
struct FileSyscalls {
  int (*set_mode)(int fd, unsigned mode);
  int (*flush)(int fd);
};
FileSyscalls real_file_syscalls();

struct AtomicWriteOptions {
  // When false, a temporary file whose mode cannot be set is still used.
  bool mode_required = true;
  FileSyscalls syscalls = real_file_syscalls();
};

// "peers.json" -> "peers.json.tmp", "store" -> "store.json.tmp".
std::filesystem::path temporary_path_for(const std::filesystem::path& path);

Result<void, AtomicWriteError> write_file_atomically(const std::filesystem::path& path,
                                                     std::string_view text,
                                                     const AtomicWriteOptions& options = {});

}  // namespace uvo
