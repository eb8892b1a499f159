// What the LAN message layer holds in memory while it reads a message or
// quotes one. This program counts every allocation of its own, so it is a
// test binary of its own.
#include <gtest/gtest.h>

#include "base/quoted_text.h"
#include "pairing/lan_messages.h"
#include "tests/support/heap_count.h"

namespace uvo {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// The short debug form of a 1 MiB message costs what it keeps, not the 5 MB
// of the whole debug form.
TEST(LanMemory, QuotingALargeMessageBuildsOnlyWhatIsKept) {
  const UvoMessage messages[] = {
      VaultTransfer{"v.json", Bytes(kMiB, 0xFF), std::nullopt, 5},
      VaultTransfer{std::string(kMiB, '"'), {}, std::string(kMiB, 'n'), 5},
  };
  for (const UvoMessage& message : messages) {
    std::string quoted;
    std::size_t peak = test::peak_heap_of([&] { quoted = message.fmt_debug_short(); });
    EXPECT_LE(peak, 16u * 1024);
    EXPECT_TRUE(quoted.ends_with("\xE2\x80\xA6"));
  }
}

}  // namespace
}  // namespace uvo
