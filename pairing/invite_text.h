// Text helpers of the invite checks: UTF-8 scanning and trimming of pasted
// invite texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace uvo {

// The next code point of valid UTF-8 starting at `at`, advancing `at`;
// nothing (and `at` unchanged) on an invalid or truncated sequence.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& at);

// Below U+0020 or from U+007F to U+009F.
bool is_control_char(char32_t c);

// Without the Unicode white space (the White_Space property) at both ends.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace uvo
