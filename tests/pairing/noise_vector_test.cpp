// Our link against a handshake recorded with dissononce: with the same fixed
// static and ephemeral keys, every byte on the wire must be the recorded one,
// frame lengths included (50, 50 and 66 bytes for the three messages).
#include <gtest/gtest.h>

#include "tests/support/noise_fixed_ephemeral.h"
#include "tests/support/noise_test_support.h"

namespace uvo::testing {
namespace {

// One step of a scripted peer: send these framed bytes, or expect them.
struct Step {
  // send is seen from the scripted peer's side. When it is true the peer writes wire; when it is
  // false the peer reads as many bytes as wire holds.
  bool send;
  Bytes wire;
};

// Plays the script; returns what arrived in place of each expected step.
asio::awaitable<std::vector<Bytes>> play(asio::awaitable<tcp::socket> connection,
                                         std::vector<Step> script) {
  // The connect or accept is awaited here, so the script plays on whichever end of the loopback
  // the test passed in.
  tcp::socket socket = co_await std::move(connection);
  std::vector<Bytes> received;
  for (const Step& step : script) {
    // An expected step reads exactly the recorded length. The bytes are only compared afterwards,
    // against expected_of.
    if (step.send)
      co_await write_raw(socket, step.wire);
    else
      received.push_back(co_await read_raw(socket, step.wire.size()));
  }
  co_return received;
}

// Gives the expected steps in order, so they match play's received list entry for entry.
std::vector<Bytes> expected_of(const std::vector<Step>& script) {
  std::vector<Bytes> out;
  for (const Step& step : script)
    if (!step.send)
      out.push_back(step.wire);
  return out;
}

class RecordedHandshake : public ::testing::Test {
 protected:
  // Each test loads its own copy of the recorded values.
  std::map<std::string, Bytes> v = load_vector();
  KeyPair pair(const char* name) { return keypair_from_secret(as_key(v.at(name))); }
  // framed prepends a 2-byte big-endian length, as the size test shows: message3 is a 64-byte body
  // behind the header 0x00 0x40.
  Bytes wire(const char* name) { return framed(v.at(name)); }
};

TEST_F(RecordedHandshake, VectorHasTheSizesOfTheWire) {
  // Each of the first two messages is a 2-byte header plus a 48-byte body.
  EXPECT_EQ(wire("message1").size(), 50u);
  EXPECT_EQ(wire("message2").size(), 50u);
  EXPECT_EQ(wire("message3").size(), 66u);
  Bytes third = wire("message3");
  EXPECT_EQ(Bytes(third.begin(), third.begin() + 2), (Bytes{0x00, 0x40}));
}

TEST_F(RecordedHandshake, InitiatorWritesTheRecordedBytes) {
  // The script is the peer's side. It checks our message1, answers with message2, checks our
  // message3 and our encrypted initiator_plaintext, then sends the recorded reply.
  std::vector<Step> script = {{false, wire("message1")},
                              {true, wire("message2")},
                              {false, wire("message3")},
                              {false, wire("initiator_transport")},
                              {true, wire("responder_transport")}};
  Loopback net;
  auto peer = start(net.io, play(net.accept(), script));
  // Named, so that its captures outlive the coroutine.
  auto run_ours = [&]() -> asio::awaitable<PairingResult<Bytes>> {
    // The fixed ephemeral key makes our handshake output depend only on the recorded keys, so it
    // can match the recording byte for byte.
    auto initiator = initiator_with_fixed_ephemeral(pair("initiator_static_secret"),
                                                    as_key(v.at("responder_static_public")),
                                                    pair("initiator_ephemeral_secret"));
    auto stream = co_await handshake_initiator(co_await net.connect(), std::move(initiator));
    if (!stream)
      co_return std::move(stream).failure();
    EXPECT_EQ(stream->remote_static(), as_key(v.at("responder_static_public")));
    EXPECT_EQ(stream->own_static(), as_key(v.at("initiator_static_public")));
    auto sent = co_await stream->send_frame(v.at("initiator_plaintext"));
    EXPECT_TRUE(sent.ok());
    co_return co_await stream->recv_frame();
  };
  auto ours = start(net.io, run_ours());
  run_all(net.io);
  ASSERT_TRUE(ours->has_value() && peer->has_value());
  ASSERT_TRUE((*ours)->ok()) << (*ours)->error().display();
  EXPECT_EQ(***ours, v.at("responder_plaintext"));
  // Equality here means every byte we wrote, headers included, is the recorded byte.
  EXPECT_EQ(**peer, expected_of(script));
}

TEST_F(RecordedHandshake, ResponderWritesTheRecordedBytes) {
  // This mirrors the initiator test. The peer sends message1, message3 and the initiator's
  // transport frame, and checks our message2 and our reply.
  std::vector<Step> script = {{true, wire("message1")},
                              {false, wire("message2")},
                              {true, wire("message3")},
                              {true, wire("initiator_transport")},
                              {false, wire("responder_transport")}};
  Loopback net;
  auto peer = start(net.io, play(net.connect(), script));
  auto run_ours = [&]() -> asio::awaitable<PairingResult<Bytes>> {
    auto stream = co_await handshake_responder_with_fixed_ephemeral(
        co_await net.accept(), pair("responder_static_secret"), pair("responder_ephemeral_secret"));
    if (!stream)
      co_return std::move(stream).failure();
    EXPECT_EQ(stream->remote_static(), as_key(v.at("initiator_static_public")));
    // We read before sending, which follows the script: the peer writes its transport frame before
    // it reads ours.
    auto received = co_await stream->recv_frame();
    auto sent = co_await stream->send_frame(v.at("responder_plaintext"));
    EXPECT_TRUE(sent.ok());
    co_return received;
  };
  auto ours = start(net.io, run_ours());
  run_all(net.io);
  ASSERT_TRUE(ours->has_value() && peer->has_value());
  ASSERT_TRUE((*ours)->ok()) << (*ours)->error().display();
  EXPECT_EQ(***ours, v.at("initiator_plaintext"));
  EXPECT_EQ(**peer, expected_of(script));
}

}  // namespace
}  // namespace uvo::testing
