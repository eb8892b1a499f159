/*
 * Writes JSON compactly with indent -1, leaves non-ASCII text unescaped, and replaces invalid
 * UTF-8 instead of throwing.
 */
#include "json_text.h"

namespace uvo {

std::string json_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_string(std::string_view text) {
  return json_text(nlohmann::json(text));
}

}  // namespace uvo
