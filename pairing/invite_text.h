// Text helpers of the invite checks: control characters and trimming of
// pasted invite texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace uvo {

// Below U+0020 or from U+007F to U+009F.
bool is_control_char(char32_t c);

// Without the Unicode white space (the White_Space property) at both ends.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace uvo
