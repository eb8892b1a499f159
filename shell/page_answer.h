// The text of a command's answer as the page receives it: {"ok":true,
// "value":...} or {"error":...,"ok":false}, compact. The value is the
// command's JSON text in the canonical form of base/json_canonical.h: as
// nlohmann would parse and write it again. Pure; use it from any thread.
#pragma once

#include <string>
#include <string_view>

namespace uvo {

inline constexpr std::string_view kMalformedAnswer =
    R"({"ok":false,"error":"the command answered with malformed JSON"})";

// The success answer around `json_text`, or kMalformedAnswer when it is not
// one JSON value.
std::string page_success(std::string_view json_text);

// The failure answer carrying `text` (malformed UTF-8 as replacement characters).
std::string page_failure(std::string_view text);

}  // namespace uvo
