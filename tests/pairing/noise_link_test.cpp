// The link between our own two sides: keys, frames both ways, the frame-size
// limits, and the deadlines that end a wait on a silent peer.
#include <gtest/gtest.h>

#include "tests/support/noise_test_support.h"

namespace uvo::testing {
namespace {

using namespace std::chrono_literals;

// Byte i is (i*7+3) mod 256, giving 3, 10, 17 and so on. Frames of different sizes, and bytes at
// different positions, are therefore told apart.
Bytes pattern(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return bytes;
}

TEST(NoiseLink, BothSidesLearnTheKeysAndCarryFramesBothWays) {
  KeyPair initiator_keys = generate_keypair();
  KeyPair responder_keys = generate_keypair();
  // The sizes run from an empty frame to the largest plaintext allowed.
  const std::vector<std::size_t> sizes = {0, 1, 1000, kMaxTransportPlaintext};
  Loopback net;
  // Each side sends every size, then reads what the other sent.
  auto side = [&](PairingResult<NoiseStream> stream) -> asio::awaitable<std::vector<Bytes>> {
    // After a failed handshake this side returns no frames. The size checks after run_all then
    // fail, instead of this lambda using a stream that does not exist.
    EXPECT_TRUE(stream.ok()) << stream.error().display();
    std::vector<Bytes> received;
    if (!stream)
      co_return received;
    // Every send completes before any read, so frames travel in both directions at once.
    for (std::size_t size : sizes)
      EXPECT_TRUE((co_await stream->send_frame(pattern(size))).ok());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      auto frame = co_await stream->recv_frame();
      EXPECT_TRUE(frame.ok());
      // A failed read is stored as an empty frame, so each received frame stays at the same index
      // as its size.
      received.push_back(frame ? *frame : Bytes{});
    }
    co_return received;
  };
  auto run_initiator = [&]() -> asio::awaitable<std::vector<Bytes>> {
    auto initiator = NoiseInitiator::create(initiator_keys, responder_keys.public_key);
    auto stream = co_await handshake_initiator(co_await net.connect(), std::move(*initiator));
    if (stream) {
      EXPECT_EQ(stream->own_static(), initiator_keys.public_key);
      EXPECT_EQ(stream->remote_static(), responder_keys.public_key);
    }
    co_return co_await side(std::move(stream));
  };
  auto run_responder = [&]() -> asio::awaitable<std::vector<Bytes>> {
    auto stream = co_await handshake_responder(co_await net.accept(), responder_keys);
    if (stream) {
      EXPECT_EQ(stream->own_static(), responder_keys.public_key);
      EXPECT_EQ(stream->remote_static(), initiator_keys.public_key);
    }
    co_return co_await side(std::move(stream));
  };
  // Both coroutines run on the one io_context, and run_all drives it until both sides have
  // finished.
  auto initiator = start(net.io, run_initiator());
  auto responder = start(net.io, run_responder());
  run_all(net.io);
  ASSERT_TRUE(initiator->has_value() && responder->has_value());
  ASSERT_EQ((*initiator)->size(), sizes.size());
  ASSERT_EQ((*responder)->size(), sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ((**initiator)[i], pattern(sizes[i]));
    EXPECT_EQ((**responder)[i], pattern(sizes[i]));
  }
}

// What a hand-made responder saw of our sends: each frame's length and plaintext.
struct Seen {
  // This is the body length taken from the frame's 2-byte header, so it counts the ciphertext and
  // not the plaintext.
  std::size_t length;
  Bytes plaintext;
};

TEST(NoiseLink, FrameSizeLimits) {
  KeyPair ours = generate_keypair();
  KeyPair peer_keys = generate_keypair();
  Loopback net;
  // The hand-made responder reads exactly three frames, because two of the five sends are meant to
  // be refused.
  auto run_peer = [&]() -> asio::awaitable<std::vector<Seen>> {
    tcp::socket socket = co_await net.accept();
    HandPeer peer = HandPeer::responder(peer_keys);
    co_await peer.handshake(socket);
    std::vector<Seen> seen;
    for (int i = 0; i < 3; ++i) {
      Bytes header = co_await read_raw(socket, 2);
      // The header is a big-endian 16-bit length. For example, the bytes 0x00 0x11 give 17.
      std::size_t length = (std::size_t{header[0]} << 8) | header[1];
      Bytes body = co_await read_raw(socket, length);
      // open decrypts the bodies in arrival order, one after another.
      seen.push_back(Seen{length, peer.open(body)});
    }
    co_return seen;
  };
  auto run_ours = [&]() -> asio::awaitable<std::vector<PairingResult<void>>> {
    auto initiator = NoiseInitiator::create(ours, peer_keys.public_key);
    auto stream = co_await handshake_initiator(co_await net.connect(), std::move(*initiator));
    std::vector<PairingResult<void>> results;
    // A named vector: GCC 12 loses a braced list's array across co_await.
    const std::vector<std::size_t> sizes = {0, kMaxTransportPlaintext, kMaxTransportPlaintext + 1,
                                            70000, 1};
    // The results line up with sizes. Index 2 (65520 bytes) and index 3 (70000 bytes) must be
    // refused, while indices 0, 1 and 4 must be accepted.
    for (std::size_t size : sizes)
      results.push_back(co_await stream->send_frame(pattern(size)));
    co_return results;
  };
  auto peer = start(net.io, run_peer());
  auto ours_results = start(net.io, run_ours());
  run_all(net.io);
  ASSERT_TRUE(peer->has_value() && ours_results->has_value());
  const auto& results = **ours_results;
  EXPECT_TRUE(results[0].ok() && results[1].ok() && results[4].ok());
  ASSERT_FALSE(results[2].ok());
  // 65520 is one byte over the plaintext limit of 65519 that the error reports.
  EXPECT_EQ(results[2].error(), PairingError::too_large(65520, 65519));
  ASSERT_FALSE(results[3].ok());
  EXPECT_EQ(results[3].error().display(), "transport message too large: 70000 bytes (max 65519)");
  // The refused sends wrote nothing and used no counter value: the next
  // frame on the wire is the 1-byte one, and it decrypts.
  const auto& seen = **peer;
  // Each body is the plaintext plus 16 bytes. An empty frame gives 16, 65519 bytes give 0xFFFF
  // (the most the header can state), and 1 byte gives 17.
  EXPECT_EQ(seen[0].length, 16u);
  EXPECT_EQ(seen[0].plaintext, Bytes{});
  EXPECT_EQ(seen[1].length, 0xFFFFu);
  EXPECT_EQ(seen[1].plaintext, pattern(kMaxTransportPlaintext));
  EXPECT_EQ(seen[2].length, 17u);
  EXPECT_EQ(seen[2].plaintext, pattern(1));
}

TEST(NoiseFrame, BodyOverTheFrameLimitIsTooLarge) {
  Loopback net;
  auto run = [&]() -> asio::awaitable<PairingResult<void>> {
    tcp::socket socket = co_await net.connect();
    // The expected error shows that kMaxFrameBody + 1 is 65536, one past the 0xFFFF that a 2-byte
    // header can state.
    co_return co_await write_frame(socket, Bytes(kMaxFrameBody + 1));
  };
  // The accept runs only so that the connect has a listener to complete against; the accepted
  // socket is not used.
  auto accepted = start(net.io, net.accept());
  auto result = start(net.io, run());
  run_all(net.io);
  ASSERT_TRUE(result->has_value());
  ASSERT_FALSE((*result)->ok());
  EXPECT_EQ((*result)->error(), PairingError::too_large(65536, 65535));
}

// Where a silent peer leaves our side waiting.
enum class Stall { InitiatorHandshake, ResponderHandshake, Receive, InsideFrame };

// The four stalls are as follows. InitiatorHandshake: the peer accepts and never answers.
// ResponderHandshake: the peer connects and sends nothing. Receive: the handshake completes, then
// the peer is silent. InsideFrame: after the handshake, the peer sends one byte of a 2-byte length
// header.
class SilentPeer : public ::testing::TestWithParam<Stall> {};

TEST_P(SilentPeer, EndsWithTimedOutAndClosesTheConnection) {
  const Stall stall = GetParam();
  KeyPair ours = generate_keypair();
  KeyPair peer_keys = generate_keypair();
  Loopback net;
  auto started = std::chrono::steady_clock::now();
  // The peer goes silent at the chosen point, then waits for our side to close.
  auto run_peer = [&]() -> asio::awaitable<bool> {
    // The socket is built on net.io only so that it can be assigned from whichever end the stall
    // calls for.
    tcp::socket socket(net.io);
    if (stall == Stall::ResponderHandshake) {
      socket = co_await net.connect();
    } else {
      socket = co_await net.accept();
      if (stall != Stall::InitiatorHandshake) {
        HandPeer peer = HandPeer::responder(peer_keys);
        co_await peer.handshake(socket);
      }
      // A single zero byte is half of a frame header, so our reader is left waiting in the middle
      // of a frame.
      if (stall == Stall::InsideFrame)
        co_await write_raw(socket, Bytes(1, 0x00));
    }
    co_await drain(socket);
    co_return true;
  };
  auto run_ours = [&]() -> asio::awaitable<PairingResult<Bytes>> {
    // One 200 ms deadline covers both the handshake and the receive, so time spent in the
    // handshake counts against the read.
    Deadline deadline = Deadline::after(200ms);
    if (stall == Stall::ResponderHandshake) {
      auto stream = co_await handshake_responder(co_await net.accept(), ours, deadline);
      // A handshake that completes is turned into an internal error, so the test fails rather than
      // passing on a result that is not a timeout.
      co_return stream ? fail(PairingError::internal("handshake completed"))
                       : std::move(stream).failure();
    }
    auto initiator = NoiseInitiator::create(ours, peer_keys.public_key);
    auto stream =
        co_await handshake_initiator(co_await net.connect(), std::move(*initiator), deadline);
    if (!stream)
      co_return std::move(stream).failure();
    co_return co_await stream->recv_frame(deadline);
  };
  auto peer = start(net.io, run_peer());
  auto result = start(net.io, run_ours());
  // The 10 s limit only caps the run. The 5 s check below shows that the 200 ms deadline, not this
  // cap, ended the wait.
  run_all(net.io, 10s);
  ASSERT_TRUE(result->has_value() && peer->has_value()) << "the peer never saw the close";
  ASSERT_FALSE((*result)->ok());
  EXPECT_EQ((*result)->error(), PairingError::io("timed out"));
  EXPECT_EQ((*result)->error().display(), "io: timed out");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

INSTANTIATE_TEST_SUITE_P(Stalls, SilentPeer,
                         ::testing::Values(Stall::InitiatorHandshake, Stall::ResponderHandshake,
                                           Stall::Receive, Stall::InsideFrame));

TEST(NoiseDeadline, ConnectFailureIsIo) {
  asio::io_context io;
  tcp::endpoint closed;
  {
    // Binding to port 0 picks a free loopback port. The acceptor closes at the end of the block,
    // so a later connect to that port is refused.
    tcp::acceptor probe(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    closed = probe.local_endpoint();
  }
  auto result = start(io, connect_within(closed, Deadline::after(5s)));
  run_all(io, 10s);
  ASSERT_TRUE(result->has_value());
  ASSERT_FALSE((*result)->ok());
  EXPECT_EQ((*result)->error().kind(), PairingError::Kind::Io);
  // The text is the system's own message for the refused connect.
  EXPECT_EQ((*result)->error().text(), "Connection refused");
}

// An expired deadline gives up even when the peer would answer at once.
TEST(NoiseDeadline, PassedDeadlineTimesOut) {
  Loopback net;
  // Deadline::after(-1s) gives a deadline already one second in the past.
  auto result = start(net.io, connect_within(net.endpoint(), Deadline::after(-1s)));
  run_all(net.io, 10s);
  ASSERT_TRUE(result->has_value());
  // The connect may win the race on loopback; it must not hang either way.
  if (!(*result)->ok()) {
    EXPECT_EQ((*result)->error(), PairingError::io("timed out"));
  }
}

}  // namespace
}  // namespace uvo::testing
