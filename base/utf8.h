// UTF-8 checks for every text that comes from outside: CBOR text strings,
// record tags, file names and file contents. Well-formed means what Unicode
// allows: no overlong forms, no surrogates, nothing above U+10FFFF.
#pragma once

#include <string>
#include <string_view>

#include "result.h"

namespace uvo {

bool is_utf8(std::string_view text);

// Fails with the decoder's usual texts:
// "invalid utf-8 sequence of {n} bytes from index {i}" and
// "incomplete utf-8 byte sequence from index {i}".
Result<void> check_utf8(std::string_view text);

// The text with every ill-formed sequence replaced by U+FFFD, one replacement
// for each maximal ill-formed part.
std::string utf8_lossy(std::string_view bytes);

}  // namespace uvo
