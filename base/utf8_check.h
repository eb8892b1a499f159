// UTF-8 validation with the decoder's usual texts:
// "invalid utf-8 sequence of {n} bytes from index {i}" and
// "incomplete utf-8 byte sequence from index {i}".
#pragma once

#include <string>
#include <string_view>

#include "result.h"

namespace uvo {

Result<void> check_utf8(std::string_view bytes);

// The text with every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace uvo
