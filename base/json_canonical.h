// The text of one JSON value as nlohmann would parse and write it again:
// compact, the members of each object sorted by name (of a name given
// twice, the last one), numbers and strings in that library's own form, text
// that is not UTF-8 as replacement characters. The page receives every
// command's answer in this form. Pure; use it from any thread.
#pragma once

#include <string>
#include <string_view>

namespace uvo::json {

// Appends the canonical text of `text` to `out`; false, with `out` as it
// was, when `text` is not one JSON value.
bool append_canonical(std::string& out, std::string_view text);

}  // namespace uvo::json
