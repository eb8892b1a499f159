// The request line reader of uvo-cmd (parse_request_line), on one line of
// its stdin. Memory: the JSON tree of the line (see fuzz_peer_store) plus the
// arguments written out again. Properties: a refusal is a "bad request: "
// text; what reads has arguments that are one JSON value, and a line made of
// the name and those arguments reads as the same request.
#include "base/json_reader.h"
#include "base/json_text.h"
#include "tests/app/request_line.h"
#include "tests/fuzz/fuzz_promise.h"

namespace {

constexpr uvo::fuzz::MemoryBound kBound{6 * sizeof(uvo::json::Value), 64 << 10};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> input(data, size);
  uvo::fuzz::keep_promise(input, kBound, [&] {
    auto request = uvo::parse_request_line(uvo::fuzz::as_text(input));
    if (!request) {
      uvo::fuzz::require(request.error().rfind("bad request: ", 0) == 0,
                         "a refusal is a bad request");
      return;
    }
    uvo::fuzz::require(uvo::json::parse_value(request->args_json).ok(),
                       "the arguments are one JSON value");
    std::string line =
        "{\"cmd\":" + uvo::json_string(request->command) + ",\"args\":" + request->args_json + "}";
    auto again = uvo::parse_request_line(line);
    uvo::fuzz::require(
        again.ok() && again->command == request->command && again->args_json == request->args_json,
        "the request written again reads the same");
  });
  return 0;
}
