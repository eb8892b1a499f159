// Messages over a real Noise link on 127.0.0.1.
#include <gtest/gtest.h>

#include "pairing/lan_messages.h"
#include "pairing/noise_link.h"
#include "tests/support/lan_test_util.h"
#include "tests/support/noise_test_support.h"

namespace uvo {
namespace {

using test::message_of_size;
using testing::Link;
using testing::run_all;
using testing::start;

// Builds one raw fragment: the announced total and the index, each as four big-endian bytes, then
// the chunk. For example, fragment(14, 1, ping) is 00 00 00 0e 00 00 00 01 followed by the 14
// bytes of an encoded Ping.
Bytes fragment(std::uint32_t total, std::uint32_t index, const Bytes& chunk) {
  Bytes f;
  for (std::uint32_t v : {total, index}) {
    // Shifts of 24, 16, 8 and 0 put the most significant byte first.
    for (int shift = 24; shift >= 0; shift -= 8)
      f.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  f.insert(f.end(), chunk.begin(), chunk.end());
  return f;
}

// The tasks of the tests; coroutines take what they use as parameters, since a
// lambda's captures would not outlive the lambda.
asio::awaitable<PairingResult<void>> initiator_sends(Link& link, UvoMessage message) {
  NoiseStream stream = co_await link.open_initiator();
  co_return co_await send_message(stream, message);
}

asio::awaitable<PairingResult<UvoMessage>> responder_receives(Link& link, Deadline deadline = {}) {
  NoiseStream stream = co_await link.open_responder();
  co_return co_await recv_message(stream, deadline);
}

// Sends raw fragments, then holds the link open until the other side is done.
asio::awaitable<bool> initiator_sends_frames(Link& link, std::vector<Bytes> frames) {
  NoiseStream stream = co_await link.open_initiator();
  for (const Bytes& frame : frames) {
    // Stops at the first frame that fails to go out and reports false. The test asserts true, so a
    // failure on the receiving side cannot come from a failed send.
    if (!(co_await stream.send_frame(frame)))
      co_return false;
  }
  (void)co_await stream.recv_frame();
  // True only after every frame went out and the wait on the other side ended, whatever that wait
  // returned.
  co_return true;
}

// Receives before it sends, the reverse of responder_exchange, so each side's first step meets the
// other's. A failed send is reported over whatever was received.
asio::awaitable<PairingResult<UvoMessage>> initiator_exchange(Link& link, UvoMessage mine) {
  NoiseStream stream = co_await link.open_initiator();
  auto got = co_await recv_message(stream);
  if (auto sent = co_await send_message(stream, mine); !sent)
    co_return sent.failure();
  co_return got;
}

asio::awaitable<PairingResult<UvoMessage>> responder_exchange(Link& link, UvoMessage mine) {
  NoiseStream stream = co_await link.open_responder();
  if (auto sent = co_await send_message(stream, mine); !sent)
    co_return sent.failure();
  co_return co_await recv_message(stream);
}

TEST(LanLink, CarriesTheLargestMessage) {
  Link link;
  UvoMessage largest = message_of_size(kMaxLanMessage);
  // Guards the premise: the message must encode to exactly the limit, or the test would not probe
  // the edge.
  ASSERT_EQ(test::encode(largest).size(), kMaxLanMessage);
  auto sent = start(link.io, initiator_sends(link, largest));
  auto received = start(link.io, responder_receives(link));
  // run_all drives the shared io until both tasks end; only then do the handles hold values.
  run_all(link.io);
  ASSERT_TRUE(sent->value().ok()) << sent->value().error().display();
  ASSERT_TRUE(received->value().ok()) << received->value().error().display();
  EXPECT_TRUE(received->value().value() == largest);
}

TEST(LanLink, ExchangesIdentitiesBothWays) {
  Link link;
  const Identity mine{"Ann", "laptop"};
  const Identity theirs{"Bob", "phone"};
  auto initiator = start(link.io, initiator_exchange(link, mine));
  auto responder = start(link.io, responder_exchange(link, theirs));
  run_all(link.io);
  ASSERT_TRUE(initiator->value().ok()) << initiator->value().error().display();
  ASSERT_TRUE(responder->value().ok()) << responder->value().error().display();
  EXPECT_EQ(test::fmt_debug(*initiator->value()), "Identity { name: \"Bob\", device: \"phone\" }");
  EXPECT_EQ(test::fmt_debug(*responder->value()), "Identity { name: \"Ann\", device: \"laptop\" }");
}

TEST(LanLink, AMessageOverTheLimitSendsNothing) {
  Link link;
  // The sender's stream closes when its task ends, so the receiver sees the end.
  auto sent = start(link.io, initiator_sends(link, message_of_size(kMaxLanMessage + 1)));
  auto received = start(link.io, responder_receives(link));
  run_all(link.io);
  // The sender reports the encoded size and the limit. The receiver sees only the stream close and
  // fails with an Io error.
  EXPECT_EQ(sent->value().error(), PairingError::too_large(kMaxLanMessage + 1, kMaxLanMessage));
  ASSERT_FALSE(received->value().ok());
  EXPECT_EQ(received->value().error().kind(), PairingError::Kind::Io);
}

struct BadFramesCase {
  const char* name;
  std::vector<Bytes> frames;
  std::string error;
};

TEST(LanLink, ReportsBadFragmentsAndUndecodableMessages) {
  const Bytes ping = test::encode(UvoMessage(Ping{}));
  // The cases are: a first index other than 0; index 2 where 1 is expected, while 6 of the 20
  // announced bytes are still owed after the 14 of the ping; a total of 0, which hands the decoder
  // nothing; and one byte that decodes to an integer rather than a map.
  const BadFramesCase cases[] = {
      {"first fragment not 0",
       {fragment(14, 1, ping)},
       "transport message decrypt failed: expected fragment 0, got 1"},
      {"second fragment out of order",
       {fragment(20, 0, ping), fragment(20, 2, {1})},
       "transport message decrypt failed: out-of-order fragment: got 2, expected 1"},
      {"zero bytes announced",
       {fragment(0, 0, {})},
       "cbor: decode: unexpected end of input at offset 0"},
      {"not a message",
       {fragment(1, 0, {0x01})},
       "cbor: decode: invalid type: integer `1`, expected internally tagged enum UvoMessage"},
  };
  for (const auto& c : cases) {
    // A fresh link per case, so no reassembly or stream state carries over between cases.
    Link link;
    auto peer = start(link.io, initiator_sends_frames(link, c.frames));
    auto received = start(link.io, responder_receives(link));
    run_all(link.io);
    ASSERT_TRUE(peer->value()) << c.name;
    ASSERT_FALSE(received->value().ok()) << c.name;
    EXPECT_EQ(received->value().error().display(), c.error) << c.name;
  }
}

TEST(LanLink, GivesUpOnASilentPeerAtTheDeadline) {
  Link link;
  // One fragment of a longer message, then silence.
  auto peer = start(link.io, initiator_sends_frames(link, {fragment(100, 0, {1, 2})}));
  // Only 2 of the 100 announced bytes arrive, and the peer stays open waiting, so only the 200 ms
  // deadline can end the receive.
  auto received =
      start(link.io, responder_receives(link, Deadline::after(std::chrono::milliseconds(200))));
  run_all(link.io);
  ASSERT_FALSE(received->value().ok());
  EXPECT_EQ(received->value().error(), PairingError::io("timed out"));
}

}  // namespace
}  // namespace uvo
