// The command argument reader (CommandArgs), on the arguments text that the
// page sends, read with each of its typed readers under the keys that the
// commands use. Memory: the JSON tree of the input (see fuzz_peer_store)
// plus the values read. It has no encoder; its promise is that every text
// either reads or is refused with the bridge's text, which names the command.
#include "app/command_args.h"
#include "base/json_reader.h"
#include "tests/fuzz/fuzz_promise.h"

namespace {

constexpr uvo::fuzz::MemoryBound kBound{4 * sizeof(uvo::json::Value), 64 << 10};

void refused_in_the_bridge_form(const uvo::Result<void>& read) {
  uvo::fuzz::require(read.ok() || read.error().find("`fuzz_cmd`") != std::string::npos,
                     "a refusal names the command");
}

template <class T>
uvo::Result<void> outcome(const uvo::Result<T>& read) {
  if (read)
    return {};
  return uvo::fail(read.error());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> input(data, size);
  uvo::fuzz::keep_promise(input, kBound, [&] {
    auto args = uvo::CommandArgs::parse("fuzz_cmd", uvo::fuzz::as_text(input));
    refused_in_the_bridge_form(outcome(args));
    if (!args)
      return;
    for (const char* key : {"text", "payload", "peerId", "bytes", "addrs", "note"}) {
      refused_in_the_bridge_form(outcome(args->text(key)));
      refused_in_the_bridge_form(outcome(args->optional_text(key)));
      refused_in_the_bridge_form(outcome(args->bytes(key)));
      refused_in_the_bridge_form(outcome(args->texts(key)));
      refused_in_the_bridge_form(outcome(args->save_payload(key)));
    }
  });
  return 0;
}
