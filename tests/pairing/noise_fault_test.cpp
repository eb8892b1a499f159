// Faulty peers: each fault ends our side of the link with its own error, and
// nothing hangs. The peers are made by hand on the bare handshake state.
#include <gtest/gtest.h>

#include <functional>

#include "tests/support/noise_test_support.h"

namespace uvo::testing {
namespace {

using Kind = PairingError::Kind;

// What the hand-made peer does on its end of the connection.
using Script = std::function<asio::awaitable<void>(tcp::socket&, const KeyPair& ours)>;

// ours_is_initiator picks which handshake our side runs and which end of the loopback the peer
// takes. kind and text together form the exact error expected.
struct FaultCase {
  const char* name;
  bool ours_is_initiator;
  bool fails_after_handshake;  // our side completes the handshake, then receives
  Script peer;
  Kind kind;
  const char* text;
};

std::ostream& operator<<(std::ostream& out, const FaultCase& c) {
  return out << c.name;
}

Bytes zeros(std::size_t count) {
  return Bytes(count, 0);
}

// 48 bytes: a fresh valid public key in the first 32, then zeros where an honest first message
// carries its payload's tag. The key is accepted, but the tag check fails.
Bytes ephemeral_and_tag() {
  Bytes message(48, 0);
  Key32 key = generate_keypair().public_key;
  std::copy(key.begin(), key.end(), message.begin());
  return message;
}

Bytes truncated(Bytes message, std::size_t length) {
  message.resize(length);
  return message;
}

// Completes an honest handshake as the initiator, then runs `after` on the link.
Script after_handshake(std::function<asio::awaitable<void>(tcp::socket&, HandPeer&)> after) {
  // An honest initiator with fresh keys that expects our public key. `after` runs only once its
  // handshake has completed, so the fault lands in the transport phase.
  return [after](tcp::socket& socket, const KeyPair& ours) -> asio::awaitable<void> {
    HandPeer peer = HandPeer::initiator(generate_keypair(), ours.public_key);
    co_await peer.handshake(socket);
    co_await after(socket, peer);
  };
}

const FaultCase kCases[] = {
    {"ResponderAnswersWithoutTheKey", true, false,
     [](tcp::socket& socket, const KeyPair&) -> asio::awaitable<void> {
       // Takes 50 bytes of our first message off the wire, so the answer arrives where our
       // initiator expects message two.
       co_await read_raw(socket, 50);
       co_await write_raw(socket, framed(ephemeral_and_tag()));
       // Keeps the connection open until our side gives up, so the error comes from the bad
       // content rather than from an early close.
       co_await drain(socket);
     },
     Kind::Handshake, "decrypt error"},
    {"ShortMessageOne", false, false,
     [](tcp::socket& socket, const KeyPair&) -> asio::awaitable<void> {
       // Ten bytes cannot hold a first message, so the responder fails on input length.
       co_await write_raw(socket, framed(zeros(10)));
       co_await drain(socket);
     },
     Kind::Handshake, "input error"},
    {"ShortMessageTwo", true, false,
     [](tcp::socket& socket, const KeyPair&) -> asio::awaitable<void> {
       co_await read_raw(socket, 50);
       co_await write_raw(socket, framed(zeros(20)));
       co_await drain(socket);
     },
     Kind::Handshake, "input error"},
    {"ShortMessageThree", false, false,
     [](tcp::socket& socket, const KeyPair& ours) -> asio::awaitable<void> {
       HandPeer peer = HandPeer::initiator(generate_keypair(), ours.public_key);
       co_await peer.send_message(socket);
       co_await peer.receive_message(socket);
       // A zero-filled message three, sent after an honest first two messages, too short for the
       // responder to read.
       co_await write_raw(socket, framed(zeros(40)));
       co_await drain(socket);
     },
     Kind::Handshake, "input error"},
    // Long enough for the tokens but not for the payload's tag.
    {"MessageOneWithoutItsTag", false, false,
     [](tcp::socket& socket, const KeyPair&) -> asio::awaitable<void> {
       co_await write_raw(socket, framed(truncated(ephemeral_and_tag(), 47)));
       co_await drain(socket);
     },
     Kind::Handshake, "input error"},
    {"MessageOneOfJustItsKey", false, false,
     [](tcp::socket& socket, const KeyPair&) -> asio::awaitable<void> {
       co_await write_raw(socket, framed(truncated(ephemeral_and_tag(), 32)));
       co_await drain(socket);
     },
     Kind::Handshake, "input error"},
    {"MessageTwoWithoutItsTag", true, false,
     [](tcp::socket& socket, const KeyPair&) -> asio::awaitable<void> {
       co_await read_raw(socket, 50);
       co_await write_raw(socket, framed(truncated(ephemeral_and_tag(), 40)));
       co_await drain(socket);
     },
     Kind::Handshake, "input error"},
    {"MessageThreeWithoutItsTag", false, false,
     [](tcp::socket& socket, const KeyPair& ours) -> asio::awaitable<void> {
       HandPeer peer = HandPeer::initiator(generate_keypair(), ours.public_key);
       co_await peer.send_message(socket);
       co_await peer.receive_message(socket);
       // The peer's real third message, cut to 63 bytes so its tag is incomplete.
       co_await write_raw(socket, framed(truncated(*peer.state.write_message({}), 63)));
       co_await drain(socket);
     },
     Kind::Handshake, "input error"},
    {"LowOrderEphemeral", false, false,
     [](tcp::socket& socket, const KeyPair&) -> asio::awaitable<void> {
       co_await write_raw(socket, framed(zeros(48)));
       co_await drain(socket);
     },
     Kind::Handshake, "diffie-hellman error"},
    {"ClosedAfterFirstLengthByte", false, false,
     [](tcp::socket& socket, const KeyPair&) -> asio::awaitable<void> {
       // One length byte and then a close: our side runs out of input mid-length and reports an Io
       // early eof, not a handshake error.
       co_await write_raw(socket, Bytes(1, 0x00));
     },
     Kind::Io, "early eof"},
    {"FlippedBitInTransportFrame", false, true,
     after_handshake([](tcp::socket& socket, HandPeer& peer) -> asio::awaitable<void> {
       Bytes body = peer.seal({'h', 'e', 'l', 'l', 'o'});
       // Flipping one bit of the sealed body breaks its authentication, giving a Decrypt error.
       body[2] ^= 0x10;
       co_await write_raw(socket, framed(body));
       co_await drain(socket);
     }),
     Kind::Decrypt, "decrypt error"},
    {"EmptyTransportBody", false, true,
     after_handshake([](tcp::socket& socket, HandPeer&) -> asio::awaitable<void> {
       co_await write_raw(socket, framed(Bytes{}));
       co_await drain(socket);
     }),
     Kind::Decrypt, "decrypt error"},
    {"TransportBodyShorterThanTag", false, true,
     after_handshake([](tcp::socket& socket, HandPeer&) -> asio::awaitable<void> {
       // Fifteen bytes are too short to hold a tag, so they cannot decrypt.
       co_await write_raw(socket, framed(zeros(15)));
       co_await drain(socket);
     }),
     Kind::Decrypt, "decrypt error"},
    {"TransportFramesOutOfOrder", false, true,
     after_handshake([](tcp::socket& socket, HandPeer& peer) -> asio::awaitable<void> {
       // Each seal advances the peer's counter, so sending the second frame first makes our side
       // open it under the first frame's nonce.
       Bytes first = peer.seal({1});
       Bytes second = peer.seal({2});
       co_await write_raw(socket, framed(second));
       co_await write_raw(socket, framed(first));
       co_await drain(socket);
     }),
     Kind::Decrypt, "decrypt error"},
    {"ClosedInsideTransportLength", false, true,
     after_handshake([](tcp::socket& socket, HandPeer&) -> asio::awaitable<void> {
       co_await write_raw(socket, Bytes(1, 0x00));
     }),
     Kind::Io, "early eof"},
    {"ClosedInsideTransportBody", false, true,
     after_handshake([](tcp::socket& socket, HandPeer& peer) -> asio::awaitable<void> {
       Bytes wire = framed(peer.seal(zeros(32)));
       // Cutting 5 bytes off the end closes the connection inside the body.
       wire.resize(wire.size() - 5);
       co_await write_raw(socket, wire);
     }),
     Kind::Io, "early eof"},
};

class LinkFault : public ::testing::TestWithParam<FaultCase> {};

// Our side of the case: handshake, then one receive when the case asks for it.
asio::awaitable<PairingResult<Bytes>> our_side(const FaultCase& c, tcp::socket socket, KeyPair ours,
                                               Key32 peer_key) {
  // Ten seconds bounds each case, so a stalled peer fails the case rather than hanging it.
  Deadline deadline = Deadline::after(std::chrono::seconds(10));
  // A placeholder that is always replaced by whichever handshake runs.
  PairingResult<NoiseStream> stream = fail(PairingError::internal("not run"));
  if (c.ours_is_initiator)
    stream = co_await handshake_initiator(
        std::move(socket), std::move(*NoiseInitiator::create(ours, peer_key)), deadline);
  else
    stream = co_await handshake_responder(std::move(socket), ours, deadline);
  if (!stream)
    co_return std::move(stream).failure();
  // For a handshake-phase case, a completed handshake is itself an error, and it cannot match the
  // expected one.
  if (!c.fails_after_handshake)
    co_return fail(PairingError::internal("handshake completed"));
  // Exactly one receive, where the transport-phase faults show up.
  co_return co_await stream->recv_frame(deadline);
}

TEST_P(LinkFault, EndsWithItsOwnError) {
  const FaultCase& c = GetParam();
  KeyPair ours = generate_keypair();
  KeyPair peer_keys = generate_keypair();
  Loopback net;
  // The peer takes the opposite end: it accepts when we connect, and connects when we accept.
  auto run_peer = [&]() -> asio::awaitable<bool> {
    // GCC 12 miscompiles co_await inside a conditional expression.
    tcp::socket socket(net.io);
    if (c.ours_is_initiator)
      socket = co_await net.accept();
    else
      socket = co_await net.connect();
    // The peer gets our key pair, so a hand-made initiator can target our public key.
    co_await c.peer(socket, ours);
    co_return true;
  };
  auto run_ours = [&]() -> asio::awaitable<PairingResult<Bytes>> {
    tcp::socket socket(net.io);
    if (c.ours_is_initiator)
      socket = co_await net.connect();
    else
      socket = co_await net.accept();
    co_return co_await our_side(c, std::move(socket), ours, peer_keys.public_key);
  };
  auto peer = start(net.io, run_peer());
  auto result = start(net.io, run_ours());
  run_all(net.io);
  // Both tasks hold values, so neither hung.
  ASSERT_TRUE(result->has_value() && peer->has_value());
  ASSERT_FALSE((*result)->ok());
  EXPECT_EQ((*result)->error(),
            PairingError(c.kind == Kind::Io        ? PairingError::io(c.text)
                         : c.kind == Kind::Decrypt ? PairingError::decrypt(c.text)
                                                   : PairingError::handshake(c.text)))
      << (*result)->error().display();
}

// Each instance is named after its case, so a failure names its fault.
INSTANTIATE_TEST_SUITE_P(Faults, LinkFault, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A responder without the expected key refuses message 1 and closes; the
// initiator, waiting for message 2, sees the connection end.
TEST(LinkFaultBothOurs, WrongResponderKey) {
  KeyPair initiator_keys = generate_keypair();
  KeyPair responder_keys = generate_keypair();
  // The initiator expects a third key that matches neither side.
  Key32 expected = generate_keypair().public_key;
  Loopback net;
  auto run_initiator = [&]() -> asio::awaitable<PairingResult<NoiseStream>> {
    co_return co_await handshake_initiator(
        co_await net.connect(), std::move(*NoiseInitiator::create(initiator_keys, expected)));
  };
  auto run_responder = [&]() -> asio::awaitable<PairingResult<NoiseStream>> {
    co_return co_await handshake_responder(co_await net.accept(), responder_keys);
  };
  auto initiator = start(net.io, run_initiator());
  auto responder = start(net.io, run_responder());
  run_all(net.io);
  ASSERT_TRUE(initiator->has_value() && responder->has_value());
  ASSERT_FALSE((*responder)->ok());
  EXPECT_EQ((*responder)->error(), PairingError::handshake("decrypt error"));
  ASSERT_FALSE((*initiator)->ok());
  // The initiator never sees a handshake error of its own; it sees only the responder's close.
  EXPECT_EQ((*initiator)->error(), PairingError::io("early eof"));
}

}  // namespace
}  // namespace uvo::testing
