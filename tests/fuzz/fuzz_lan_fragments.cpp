// Fragment reassembly (Reassembler), on a sequence of frames as a Noise link
// would hand them over: the input is cut into frames, each prefixed by a
// two-byte big-endian length. Memory: the buffer of the announced total,
// which the reassembler takes at once but never beyond 1,052,672 bytes, plus
// the frames. Property: any message of up to that size, cut by
// test::fragment_message, reassembles to the same bytes; the test message is the
// input repeated to a length that its first four bytes choose.
#include <algorithm>

#include "pairing/lan_fragments.h"
#include "tests/fuzz/fuzz_promise.h"
#include "tests/support/lan_test_util.h"

namespace {

constexpr uvo::fuzz::MemoryBound kBound{4, 4 * uvo::kMaxLanMessage};

void feed_frames(std::span<const std::uint8_t> input) {
  uvo::Reassembler reassembler;
  while (input.size() >= 2) {
    std::size_t length = (std::size_t{input[0]} << 8) | input[1];
    input = input.subspan(2);
    auto frame = input.first(std::min(length, input.size()));
    input = input.subspan(frame.size());
    auto done = reassembler.feed(frame);
    if (!done || *done)
      return;
  }
}

void round_trip(std::span<const std::uint8_t> input) {
  if (input.size() < 5)
    return;
  // Short messages most of the time, now and then one of up to the limit.
  std::size_t length = ((std::size_t{input[0]} << 16) | (std::size_t{input[1]} << 8) | input[2]) %
                       (uvo::kMaxLanMessage + 1);
  length >>= input[3] % 24;
  auto pattern = input.subspan(4);
  uvo::Bytes message(length);
  std::size_t filled = std::min(length, pattern.size());
  std::copy_n(pattern.begin(), filled, message.begin());
  while (filled < length) {  // doubling what is there
    std::size_t count = std::min(filled, length - filled);
    std::copy_n(message.begin(), count, message.begin() + static_cast<std::ptrdiff_t>(filled));
    filled += count;
  }
  auto fragments = uvo::test::fragment_message(message);
  uvo::fuzz::require(fragments.ok(), "a message within the limit is cut into fragments");
  uvo::Reassembler reassembler;
  bool complete = false;
  for (std::size_t i = 0; i < fragments->size(); ++i) {
    auto done = reassembler.feed((*fragments)[i]);
    uvo::fuzz::require(done.ok(), "every fragment of a message is taken");
    complete = *done;
    uvo::fuzz::require(complete == (i + 1 == fragments->size()), "complete with the last one");
  }
  uvo::fuzz::require(complete && reassembler.take() == message, "the message comes back whole");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> input(data, size);
  uvo::fuzz::keep_promise(input, kBound, [&] {
    feed_frames(input);
    round_trip(input);
  });
  return 0;
}
