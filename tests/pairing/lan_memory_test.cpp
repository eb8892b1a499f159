// What the LAN message layer holds in memory while it reads a message,
// receives one on a link or quotes one: what it keeps, not what was sent.
// This program counts every allocation of its own, so it is a test binary of
// its own.
#include <gtest/gtest.h>

#include <cstdio>

#include "base/quoted_text.h"
#include "pairing/lan_messages.h"
#include "tests/support/cbor_test_util.h"
#include "tests/support/cbor_tree.h"
#include "tests/support/heap_count.h"
#include "tests/support/lan_test_util.h"
#include "tests/support/noise_test_support.h"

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

void vault_head(cbor::Writer& w) {
  w.map(5);
  w.text("type");
  w.text("vault-transfer-v1");
  w.text("filename");
  w.text("v.json");
  w.text("vault_bytes");
}

void vault_tail(cbor::Writer& w) {
  w.text("note");
  w.null();
  w.text("timestamp");
  w.uint(5);
}

struct Shape {
  const char* name;
  Bytes input;
};

// Messages of the largest size a link carries, in each shape a peer may
// send: the bulk as a byte string, as an array of integers, in the array
// form, or as an entry that names no field.
std::vector<Shape> largest_messages() {
  Bytes vault_bytes = test::encode(UvoMessage(VaultTransfer{"v.json", {}, std::nullopt, 5}));
  std::size_t bytes_length = kMaxLanMessage - vault_bytes.size() - 4;
  return {
      {"VaultTransfer, bytes as a byte string",
       test::encode(UvoMessage(VaultTransfer{"v.json", Bytes(bytes_length, 7), std::nullopt, 5}))},
      {"VaultTransfer, bytes as integers",
       test::filled_item(kMaxLanMessage, vault_head, {7}, vault_tail)},
      {"VaultTransfer in the array form, bytes as integers", test::filled_item(
                                                                 kMaxLanMessage,
                                                                 [](cbor::Writer& w) {
                                                                   w.array(5);
                                                                   w.text("vault-transfer-v1");
                                                                   w.text("v.json");
                                                                 },
                                                                 {7},
                                                                 [](cbor::Writer& w) {
                                                                   w.null();
                                                                   w.uint(5);
                                                                 })},
      {"Identity with an entry of empty arrays", test::filled_item(
                                                     kMaxLanMessage,
                                                     [](cbor::Writer& w) {
                                                       w.map(4);
                                                       w.text("type");
                                                       w.text("identity-v1");
                                                       w.text("name");
                                                       w.text("Bo");
                                                       w.text("device");
                                                       w.text("phone");
                                                       w.text("x");
                                                     },
                                                     {0x80}, [](cbor::Writer&) {})},
  };
}

// The heap that a decoded message holds.
std::size_t kept(const UvoMessage& message) {
  if (auto vault = message.get_if<VaultTransfer>())
    return vault->vault_bytes.capacity() + vault->filename.capacity();
  return 0;
}

TEST(LanMemory, LargestMessagesOfEachShapeCostWhatTheyKeep) {
  for (const Shape& shape : largest_messages()) {
    ASSERT_EQ(shape.input.size(), kMaxLanMessage) << shape.name;
    Result<UvoMessage> decoded = fail(std::string());
    std::size_t peak = test::peak_heap_of([&] { decoded = UvoMessage::decode(shape.input); });
    ASSERT_TRUE(decoded.ok()) << shape.name << ": " << decoded.error();
    EXPECT_LE(peak, kept(*decoded) + 64 * 1024) << shape.name;
    std::printf("%-52s %8zu bytes in, %8zu kept, peak heap %8zu\n", shape.name, shape.input.size(),
                kept(*decoded), peak);
  }
}

// The message stays with the test, so that no copy of it is freed while the
// other side is measured.
asio::awaitable<bool> sends_twice(testing::Link& link, const UvoMessage& message) {
  NoiseStream stream = co_await link.open_initiator();
  for (int i = 0; i < 2; ++i) {
    if (!co_await send_message(stream, message))
      co_return false;
  }
  co_return true;
}

struct SecondMessage {
  std::optional<UvoMessage> message;
  std::size_t peak = 0;
};

// Receives a message and drops it, then measures the receipt of the next.
asio::awaitable<SecondMessage> receives_second(testing::Link& link) {
  NoiseStream stream = co_await link.open_responder();
  if (!(co_await recv_message(stream)).ok())
    co_return SecondMessage{};
  const std::size_t before = test::heap_live();
  test::reset_heap_peak();
  auto second = co_await recv_message(stream);
  SecondMessage out{std::nullopt, test::heap_peak() - before};
  if (second)
    out.message.emplace(std::move(*second));
  co_return out;
}

// A link reassembles each message in the memory of the one before, so the
// second of two largest messages costs what its decoded form keeps, not a
// fresh megabyte to collect it in as well.
TEST(LanMemory, ALinkReassemblesEachMessageInTheSameBuffer) {
  testing::Link link;
  const UvoMessage largest = test::message_of_size(kMaxLanMessage);
  auto sent = testing::start(link.io, sends_twice(link, largest));
  auto received = testing::start(link.io, receives_second(link));
  testing::run_all(link.io);
  ASSERT_TRUE(sent->value());
  const SecondMessage& second = received->value();
  ASSERT_TRUE(second.message && *second.message == largest);
  EXPECT_LE(second.peak, kept(*second.message) + 64 * 1024);
}

}  // namespace
}  // namespace uvo
