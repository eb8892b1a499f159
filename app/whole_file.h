// Reading a whole file into memory, with the system's error when it fails.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "result.h"

namespace uvo {

Result<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

}  // namespace uvo
