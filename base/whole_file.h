// Reading a whole file into memory, for files whose content comes from
// outside: only a regular file, and only up to a bound the caller gives, so
// that a pipe, a device or a runaway file can neither block the reader nor
// fill the memory. Other failures carry the system's error.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/result.h"

namespace uvo {

// Refuses a directory with "Is a directory", any other file that is not a
// regular one with "not a regular file", and one of more than `max_bytes`
// with "File too large", all before reading; it never waits on a pipe.
Result<std::string, std::error_code> read_whole_file(const std::filesystem::path& path,
                                                     std::size_t max_bytes);

}  // namespace uvo
