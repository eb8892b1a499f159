// One request line of uvo-cmd, {"cmd": NAME, "args": {...}}, read into the
// command's name and its arguments as JSON text. Other keys are ignored, and
// missing "args" reads as "{}".
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace uvo {

struct RequestLine {
  std::string command;
  std::string args_json;
};

// The request, or the text of its answer line: "bad request: …".
Result<RequestLine> parse_request_line(std::string_view line);

}  // namespace uvo
