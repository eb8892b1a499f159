// Bad bytes reaching the message decoder or the reassembler end in an error,
// never a crash; the sanitizer build runs these too.
#include <gtest/gtest.h>

#include <random>

#include "pairing/lan_messages.h"
#include "tests/support/lan_test_util.h"

namespace uvo {
namespace {

TEST(LanHostile, MutatedMessagesNeverCrash) {
  const Bytes samples[] = {
      test::encode(UvoMessage(VaultTransfer{"f", {1, 2, 3}, "n", 77})),
      test::encode(UvoMessage(Identity{"name", "device"})),
      test::encode(UvoMessage(Ping{})),
  };
  std::mt19937 rng(99);
  for (int round = 0; round < 30000; ++round) {
    Bytes input = samples[round % 3];
    for (int k = 0; k < 1 + round % 4; ++k) {
      input[rng() % input.size()] = static_cast<std::uint8_t>(rng());
    }
    input.resize(rng() % (input.size() + 1));
    auto m = UvoMessage::decode(input);
    if (m)
      (void)test::fmt_debug(*m);
  }
}

TEST(LanHostile, RandomFramesNeverCrashTheReassembler) {
  std::mt19937 rng(5);
  for (int round = 0; round < 5000; ++round) {
    Reassembler r;
    for (int k = 0; k < 4; ++k) {
      Bytes frame(rng() % 24);
      for (auto& b : frame)
        b = static_cast<std::uint8_t>(rng() % 3 == 0 ? 0 : rng());
      auto done = r.feed(frame);
      if (!done || *done)
        break;
    }
  }
}

}  // namespace
}  // namespace uvo
