// UTF-8 checks shared by the CBOR decoder and the record reader.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace uvo::cbor {

// Length of the well-formed UTF-8 sequence at `pos`, or 0 when it is not one;
// then `*bad_len` receives how many bytes one replacement character stands for.
std::size_t utf8_sequence(std::string_view text, std::size_t pos, std::size_t* bad_len);

bool is_utf8(std::string_view text);

// The text with every ill-formed sequence replaced by U+FFFD, one replacement
// for each maximal ill-formed part.
std::string utf8_lossy(std::string_view bytes);

}  // namespace uvo::cbor
