// Replaces a file's whole content without ever leaving it half written: the
// text goes to a new file beside the target, which is flushed and then
// renamed over it. A failure at any step leaves the old file as it was and
// removes the new one. A file that is replaced keeps its permissions; a new
// one gets the usual permissions of the process.
#pragma once

#include <filesystem>
#include <string_view>

#include "result.h"

namespace uvo {

// Fails with the operating system's error text.
Result<void> replace_file(const std::filesystem::path& path, std::string_view text);

}  // namespace uvo
