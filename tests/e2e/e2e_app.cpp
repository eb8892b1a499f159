// The app as the end-to-end tests drive it: the real shell and page with a
// small command layer of the tests' own, so that bridge behaviour is seen
// without the real commands.
//   e2e_echo  answers {"name", "args"} with the arguments as received
//   e2e_fail  fails with the text in "text"
//   e2e_emit  sends the event "e2e://event" with "payload", answers null
//   e2e_noop  answers null
// UVO_E2E_FAIL_SETUP set in the environment makes the start-up step fail.
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "run.h"

namespace {

bool handle(uvo::Invocation call, uvo::Host& host) {
  const nlohmann::json args = nlohmann::json::parse(call.args_json, nullptr, false);
  if (call.name == "e2e_echo") {
    call.reply->resolve(nlohmann::json{{"name", call.name}, {"args", args}}.dump());
  } else if (call.name == "e2e_fail") {
    call.reply->reject(args.value("text", std::string("failed")));
  } else if (call.name == "e2e_emit") {
    host.emit("e2e://event", args.contains("payload") ? args["payload"].dump() : "null");
    call.reply->resolve("null");
  } else if (call.name == "e2e_noop") {
    call.reply->resolve("null");
  } else {
    return false;
  }
  return true;
}

uvo::CommandLayer test_layer(const uvo::LaunchOptions&) {
  return uvo::CommandLayer{[](uvo::Host&) -> uvo::Result<void> {
                             if (const char* text = std::getenv("UVO_E2E_FAIL_SETUP"))
                               return uvo::fail(std::string(text));
                             return {};
                           },
                           handle};
}

}  // namespace

int main(int argc, char** argv) {
  return uvo::run(argc, argv, test_layer);
}
