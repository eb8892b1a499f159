// JSON string writing for large documents, byte for byte the same as
// nlohmann's dump: the quotation mark, the backslash and the characters below
// 0x20 are escaped (\b \t \n \f \r, otherwise \u00xx), everything else goes
// out as UTF-8, and text that is not well-formed UTF-8 is refused.
#pragma once

#include <string>
#include <string_view>

#include "result.h"

namespace uvo::json {

// Appends `text` as a quoted JSON string; on malformed UTF-8 leaves `out`
// partly written and fails with nlohmann's text for it.
Result<void> append_quoted(std::string& out, std::string_view text);

// nlohmann's message without its "[json.exception.type_error.316] " tag.
std::string library_message(const char* what);

}  // namespace uvo::json
