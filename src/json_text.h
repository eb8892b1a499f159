// Result serialisation for the command bridge. Records are built as
// ordered_json so their keys keep the declared order; generic maps are built
// as json, whose keys come out sorted. Both are written compact. A text that
// is not valid UTF-8 is written with replacement characters rather than
// failing the command.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace uvo {

std::string json_text(const nlohmann::ordered_json& value);
std::string json_text(const nlohmann::json& value);
// A text result: the JSON string of `text`.
std::string json_string(std::string_view text);
inline std::string json_null() {
  return "null";
}

}  // namespace uvo
