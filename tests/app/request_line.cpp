#include "request_line.h"

#include "json_reader.h"

namespace uvo {

Result<RequestLine> parse_request_line(std::string_view line) {
  auto request = json::parse_value(line);
  if (!request)
    return fail("bad request: " + request.error());
  if (!std::holds_alternative<json::Object>(request->data))
    return fail(std::string("bad request: not an object"));
  const json::Value* name = request->find("cmd");
  const auto* command = name ? std::get_if<std::string>(&name->data) : nullptr;
  if (command == nullptr)
    return fail(std::string("bad request: \"cmd\" must be a string"));
  const json::Value* args = request->find("args");
  return RequestLine{*command, args ? json::dump(*args) : "{}"};
}

}  // namespace uvo
