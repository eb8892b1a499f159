// JSON text writing. Command results are built as ordered_json when they are
// records, so their keys keep the declared order, and as json when they are
// generic maps, whose keys come out sorted; both are written compact, with
// text that is not valid UTF-8 written as replacement characters rather than
// failing the command.
//
// append_quoted writes one string of a large document, byte for byte the same
// as nlohmann's dump: the quotation mark, the backslash and the characters
// below 0x20 are escaped (\b \t \n \f \r, otherwise \u00xx), everything else
// goes out as UTF-8, and text that is not well-formed UTF-8 is refused.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace uvo {

std::string json_text(const nlohmann::ordered_json& value);
std::string json_text(const nlohmann::json& value);
// A text result: the JSON string of `text`.
std::string json_string(std::string_view text);
inline std::string json_null() {
  return "null";
}

}  // namespace uvo

namespace uvo::json {

// Appends `text` as a quoted JSON string; on malformed UTF-8 leaves `out`
// partly written and fails with nlohmann's text for it.
Result<void> append_quoted(std::string& out, std::string_view text);

// Appends `text` quoted as json_text writes it: malformed UTF-8 becomes
// replacement characters instead of a failure.
void append_quoted_lossy(std::string& out, std::string_view text);

// The index of the first byte from `at` on that a JSON string cannot carry
// as it is (a control character, quotation mark or backslash) or that
// starts a multi-byte sequence, or the text's size. Most of a chat envelope
// is plain, so this runs 16 bytes at a time where it can.
std::size_t skip_plain(std::string_view text, std::size_t at);

// nlohmann's message without its "[json.exception.type_error.316] " tag.
std::string library_message(const char* what);

// A parse error's `message` with its quotes of the token read last
// ("last read: '…'", "number overflow parsing '…'") cut as shorten_quoted
// cuts them: the token may run to the end of a huge text.
std::string with_token_shortened(std::string message, const std::string& token);

}  // namespace uvo::json
