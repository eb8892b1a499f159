/*
 * Builds both answers by hand with their keys in alphabetical order. page_success("[1]") gives
 * {"ok":true,"value":[1]} once the value has passed through the canonical writer, and failure text
 * is quoted lossily.
 */
#include "shell/page_answer.h"

#include "base/json_canonical.h"
#include "base/json_text.h"

namespace uvo {

std::string page_success(std::string_view json_text) {
  std::string answer = R"({"ok":true,"value":)";
  answer.reserve(answer.size() + json_text.size() + 1);
  if (!json::append_canonical(answer, json_text))
    return std::string(kMalformedAnswer);
  answer += '}';
  return answer;
}

std::string page_failure(std::string_view text) {
  std::string answer = R"({"error":)";
  json::append_quoted_lossy(answer, text);
  answer += R"(,"ok":false})";
  return answer;
}

}  // namespace uvo
