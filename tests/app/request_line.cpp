#include "tests/app/request_line.h"

#include "base/json_reader.h"

namespace uvo {

namespace {

// The "args" member's value as the line writes it, handed over as the page
// hands its own: parsing it again gives the same values. A number's end
// offset lies one character past it, so a number is written out instead.
std::string args_text(std::string_view line, const json::Value& request) {
  for (const json::Member& member : std::get<json::Object>(request.data)) {
    if (member.key != "args")
      continue;
    const auto& data = member.value.data;
    if (!std::holds_alternative<json::Object>(data) && !std::holds_alternative<json::Array>(data) &&
        !std::holds_alternative<std::string>(data))
      return json::dump(member.value);
    const std::size_t start = line.find(':', member.key_end) + 1;
    return std::string(line.substr(start, member.value.end - start));
  }
  return "{}";
}

}  // namespace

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
  return RequestLine{*command, args_text(line, *request)};
}

}  // namespace uvo
