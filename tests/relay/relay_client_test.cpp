/*
 * Tests the relay client against a fresh loopback relay for each test: delivering, fetching and
 * acknowledging envelopes, the error text each injected relay fault produces, handshake failures,
 * timeouts, and the size limits enforced before a request is sent. The fixture holds a relay key,
 * the relay that uses it and two device key pairs. Clients are built from relay settings, which a
 * test may alter first, for example to point at a closed port or pin another key. A fault is set
 * on the relay through its control channel before the operation it should affect, and
 * relay_.requests() counts the requests that reached the relay after a handshake.
 */
#include "relay/relay_client.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "base/hex.h"
#include "tests/support/loopback_relay.h"
#include "tests/support/run_sync.h"
#include "tests/support/test_bytes.h"

namespace uvo {
namespace {

using namespace std::chrono_literals;
using test::filled_bytes;
using test::run_sync;

// A fresh loopback relay per test, with two devices.
class RelayClientTest : public ::testing::Test {
 protected:
  // Members are initialized in declaration order, so this key must come before relay_, which is
  // built from it.
  KeyPair relay_key_ = generate_keypair();
  test::LoopbackRelay relay_{relay_key_};
  KeyPair device_a_ = generate_keypair();
  KeyPair device_b_ = generate_keypair();

  // A client for the relay exactly as it is configured.
  RelayClient client(const KeyPair& device, std::chrono::milliseconds timeout = 10s) {
    return client_for(relay_.settings(), device, timeout);
  }

  // Resolves the pinned static key and the address from the given settings, so a test can change
  // the port or key before calling this.
  static RelayClient client_for(const RelaySettings& settings, const KeyPair& device,
                                std::chrono::milliseconds timeout = 10s) {
    auto key = relay_server_static_pk(settings);
    auto addr = run_sync(resolve_relay_addr(settings));
    EXPECT_TRUE(key.ok() && addr.ok());
    return RelayClient(*addr, *key, device, timeout);
  }

  // The relay's control channel answers "ok" once it has accepted the fault for the next exchange.
  void fault(const std::string& json) { ASSERT_EQ(relay_.control(json), "ok"); }
};

template <class T>
std::string error_text(const RelayResult<T>& result) {
  // A success gives "(no error)", which never equals an expected error text, so a call that
  // unexpectedly succeeds still fails the comparison.
  return result.ok() ? std::string("(no error)") : result.error().display();
}

// A port on 127.0.0.1 where nothing listens.
std::uint16_t closed_port() {
  // Binding to port 0 lets the system choose a free port. The acceptor closes when the function
  // returns, leaving the port with no listener.
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

TEST_F(RelayClientTest, DeliverFetchAckRoundTrip) {
  RelayClient a = client(device_a_);
  RelayClient b = client(device_b_);
  auto first = run_sync(a.deliver(device_b_.public_key, Bytes{'o', 'n', 'e'}));
  auto second = run_sync(a.deliver(device_b_.public_key, Bytes{'t', 'w', 'o'}));
  ASSERT_TRUE(first.ok() && second.ok()) << error_text(first) << error_text(second);

  // fetch(1) returns only the first envelope and reports has_more because a second one is waiting.
  auto page = run_sync(b.fetch(1));
  ASSERT_TRUE(page.ok()) << error_text(page);
  ASSERT_EQ(page->envelopes.size(), 1u);
  EXPECT_TRUE(page->has_more);
  EXPECT_EQ(page->envelopes[0].id, *first);
  EXPECT_EQ(page->envelopes[0].from, device_a_.public_key);
  EXPECT_EQ(page->envelopes[0].envelope, (Bytes{'o', 'n', 'e'}));

  // Fetching does not remove envelopes, so the first one comes back again alongside the second;
  // only ack deletes them.
  page = run_sync(b.fetch(50));
  ASSERT_TRUE(page.ok()) << error_text(page);
  ASSERT_EQ(page->envelopes.size(), 2u);
  EXPECT_FALSE(page->has_more);
  EXPECT_EQ(page->envelopes[1].id, *second);

  // Envelopes go to the recipient's mailbox, so the sender's own mailbox is empty.
  auto empty_for_a = run_sync(a.fetch(50));
  ASSERT_TRUE(empty_for_a.ok());
  EXPECT_TRUE(empty_for_a->envelopes.empty());

  auto deleted = run_sync(b.ack({*first, *second}));
  ASSERT_TRUE(deleted.ok()) << error_text(deleted);
  // The ack's result is the number of envelopes deleted, here both ids.
  EXPECT_EQ(*deleted, 2u);
  page = run_sync(b.fetch(50));
  ASSERT_TRUE(page.ok());
  EXPECT_TRUE(page->envelopes.empty());
  EXPECT_FALSE(page->has_more);
}

TEST_F(RelayClientTest, AckOfNoIdsIsStillSent) {
  // An empty id list is still sent as one request, which the relay counts, and it deletes 0
  // envelopes.
  auto deleted = run_sync(client(device_a_).ack({}));
  ASSERT_TRUE(deleted.ok()) << error_text(deleted);
  EXPECT_EQ(*deleted, 0u);
  EXPECT_EQ(relay_.requests(), 1);
}

enum class Op { Fetch, Ack, Deliver };

struct FaultCase {
  std::string fault;
  Op op;
  std::string error;
};

TEST_F(RelayClientTest, EachFaultEndsWithItsText) {
  // A relay error's text is "relay: code: msg". A message of 60000 characters is cut to 256
  // followed by an ellipsis.
  const FaultCase cases[] = {
      {R"({"fault":"error","code":"quota","msg":"mailbox full"})", Op::Fetch,
       "relay: quota: mailbox full"},
      {R"({"fault":"error","code":"","msg":""})", Op::Ack, "relay: : "},
      {R"({"fault":"error","code":"quota","msg":")" + std::string(60000, 'm') + "\"}", Op::Fetch,
       "relay: quota: " + std::string(256, 'm') + "\xE2\x80\xA6"},
      {R"({"fault":"error","code":"bad-request","msg":"no"})", Op::Deliver,
       "relay: bad-request: no"},
      {R"({"fault":"wrong-kind"})", Op::Fetch,
       "protocol: unexpected response: expected FetchResult, got \"AckResult\""},
      {R"({"fault":"wrong-kind"})", Op::Deliver,
       "protocol: unexpected response: expected DeliverResult, got \"AckResult\""},
      {R"({"fault":"wrong-kind"})", Op::Ack,
       "protocol: unexpected response: expected AckResult, got \"DeliverResult\""},
      {R"({"fault":"garbage"})", Op::Fetch,
       "cbor: decode: length 4 exceeds the 1 bytes left at offset 1"},
      {R"({"fault":"bad-lengths","id_len":15})", Op::Deliver,
       "internal: DeliverResult.id must be 16 bytes (got 15)"},
      {R"({"fault":"bad-lengths","from_len":31})", Op::Fetch,
       "internal: envelope.from must be 32 bytes (got 31)"},
      {R"({"fault":"bad-lengths","id_len":17})", Op::Fetch,
       "internal: envelope.id must be 16 bytes (got 17)"},
      {R"({"fault":"close"})", Op::Fetch, "pairing: io: early eof"},
  };
  RelayClient device = client(device_a_);
  for (const FaultCase& c : cases) {
    fault(c.fault);
    std::string text;
    switch (c.op) {
      case Op::Fetch:
        text = error_text(run_sync(device.fetch(50)));
        break;
      case Op::Ack:
        // Ack sends a single all-zero id; only the fault decides the outcome.
        text = error_text(run_sync(device.ack({Id16{}})));
        break;
      case Op::Deliver:
        text = error_text(run_sync(device.deliver(device_b_.public_key, Bytes{1, 2})));
        break;
    }
    EXPECT_EQ(text, c.error) << c.fault;
  }
}

TEST_F(RelayClientTest, WrongRelayKeyFailsInTheHandshakeBeforeAnyRequest) {
  // The relay answers with a key other than the one the client pins. The connection ends in the
  // handshake with a Pairing error, and no request is counted.
  fault(R"({"fault":"wrong-key"})");
  auto id = run_sync(client(device_a_).deliver(device_b_.public_key, Bytes{1}));
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(id.error().kind(), RelayError::Kind::Pairing);
  EXPECT_EQ(error_text(id), "pairing: io: early eof");
  EXPECT_EQ(relay_.requests(), 0);
}

TEST_F(RelayClientTest, ClientPinningAnotherKeyFailsInTheHandshake) {
  RelaySettings settings = relay_.settings();
  KeyPair other = generate_keypair();
  // The client pins a freshly generated key instead of the relay's, so the handshake fails from
  // the client's side.
  settings.static_pk_hex = to_hex(other.public_key);
  auto page = run_sync(client_for(settings, device_a_).fetch(50));
  ASSERT_FALSE(page.ok());
  EXPECT_EQ(page.error().kind(), RelayError::Kind::Pairing);
  EXPECT_EQ(relay_.requests(), 0);
}

TEST_F(RelayClientTest, StallEndsWithTheTimeout) {
  // One fault stalls after the handshake and the other during it. Both must end at the client's
  // 300 ms timeout.
  for (const char* stall : {R"({"fault":"stall"})", R"({"fault":"stall-handshake"})"}) {
    fault(stall);
    auto started = std::chrono::steady_clock::now();
    auto page = run_sync(client(device_a_, 300ms).fetch(50));
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(error_text(page), "io: timed out after 300 ms") << stall;
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 5s);
  }
}

TEST_F(RelayClientTest, RefusedConnectionIsAnIoError) {
  RelaySettings settings = relay_.settings();
  settings.port = closed_port();
  auto page = run_sync(client_for(settings, device_a_).fetch(50));
  EXPECT_EQ(error_text(page), "io: Connection refused");
}

TEST_F(RelayClientTest, LargestFetchableEnvelopeRoundTrips) {
  // 65384 is the largest envelope whose FetchResult still fits in one frame, as
  // FetchableBoundFillsOneFrameExactly checks.
  ASSERT_EQ(MAX_FETCHABLE_ENVELOPE_BYTES, 65384u);
  Bytes largest = filled_bytes(MAX_FETCHABLE_ENVELOPE_BYTES);
  auto id = run_sync(client(device_a_).deliver(device_b_.public_key, largest));
  ASSERT_TRUE(id.ok()) << error_text(id);
  auto page = run_sync(client(device_b_).fetch(50));
  ASSERT_TRUE(page.ok()) << error_text(page);
  ASSERT_EQ(page->envelopes.size(), 1u);
  EXPECT_EQ(page->envelopes[0].envelope, largest);
}

// The wire format lets a relay send bytes as an array of integers. One that
// fills the reply frame with an envelope of the largest fetchable size, each
// byte one integer, arrives like the byte string.
TEST_F(RelayClientTest, AnEnvelopeSentAsIntegersThatFillsTheFrameArrives) {
  Bytes largest = filled_bytes(MAX_FETCHABLE_ENVELOPE_BYTES, 0x17);
  auto id = run_sync(client(device_a_).deliver(device_b_.public_key, largest));
  ASSERT_TRUE(id.ok()) << error_text(id);
  // The fault is set after the deliver, so only the fetch reply is encoded with integers instead
  // of a byte string.
  fault(R"({"fault":"integer-envelopes"})");
  auto page = run_sync(client(device_b_).fetch(50));
  ASSERT_TRUE(page.ok()) << error_text(page);
  ASSERT_EQ(page->envelopes.size(), 1u);
  EXPECT_EQ(page->envelopes[0].envelope, largest);
  EXPECT_EQ(page->envelopes[0].id, *id);
}

TEST_F(RelayClientTest, DeliverRefusesOversizedEnvelopesBeforeConnecting) {
  // Pointed at a closed port: a refusal here proves that no connection was tried.
  RelaySettings settings = relay_.settings();
  settings.port = closed_port();
  RelayClient nowhere = client_for(settings, device_a_);
  // The larger limit is checked first. A size up to MAX_ENVELOPE_BYTES reports the fetchable max
  // of 65384, for example 1052672; only 1052673 reports the max of 1052672.
  const std::pair<std::size_t, std::string> cases[] = {
      {MAX_FETCHABLE_ENVELOPE_BYTES + 1, "envelope too large: 65385 bytes (max 65384)"},
      {65454, "envelope too large: 65454 bytes (max 65384)"},
      {MAX_ENVELOPE_BYTES, "envelope too large: 1052672 bytes (max 65384)"},
      {MAX_ENVELOPE_BYTES + 1, "envelope too large: 1052673 bytes (max 1052672)"},
  };
  for (const auto& [size, text] : cases) {
    auto id = run_sync(nowhere.deliver(device_b_.public_key, filled_bytes(size)));
    EXPECT_EQ(error_text(id), text);
  }
}

TEST_F(RelayClientTest, RequestLimitsApplyAfterTheHandshake) {
  RelayClient device = client(device_a_);
  Bytes to(device_b_.public_key.begin(), device_b_.public_key.end());
  // request() bypasses deliver's fetchable check. A tunnel of 4096 bytes, its limit, is sent, and
  // the relay answers that the other device is unreachable.
  auto tunnel = run_sync(device.request(RelayMessage::LinkTunnel{to, filled_bytes(4096)}));
  ASSERT_TRUE(tunnel.ok()) << error_text(tunnel);
  EXPECT_EQ(tunnel->kind(), RelayMessage::Kind::LinkUnreachable);
  EXPECT_EQ(relay_.requests(), 1);

  // Each of these is refused locally before sending. Deliver's frame holds the envelope plus 66
  // bytes, so 65454 becomes 65520, one over the frame limit of 65519.
  const std::pair<RelayMessage, std::string> refused[] = {
      {RelayMessage::LinkTunnel{to, filled_bytes(4097)},
       "envelope too large: 4097 bytes (max 4096)"},
      {RelayMessage::Deliver{to, filled_bytes(MAX_ENVELOPE_BYTES + 1)},
       "envelope too large: 1052673 bytes (max 1052672)"},
      // The frame holds the encoding, 66 bytes more than the envelope.
      {RelayMessage::Deliver{to, filled_bytes(65454)},
       "pairing: transport message too large: 65520 bytes (max 65519)"},
  };
  for (const auto& [message, text] : refused) {
    EXPECT_EQ(error_text(run_sync(device.request(message))), text);
  }
  // Still 1, which proves none of the refused messages reached the relay.
  EXPECT_EQ(relay_.requests(), 1);

  // 65453 + 66 = 65519 exactly fills the frame, so this request is sent and succeeds.
  auto largest_frame = run_sync(device.request(RelayMessage::Deliver{to, filled_bytes(65453)}));
  ASSERT_TRUE(largest_frame.ok()) << error_text(largest_frame);
  EXPECT_EQ(largest_frame->kind(), RelayMessage::Kind::DeliverResult);
}

TEST(RelayLimits, FetchableBoundFillsOneFrameExactly) {
  auto fetch_result_size = [](std::size_t envelope) {
    // One envelope with a 16-byte id, a 32-byte sender and the largest u64 timestamp, so its
    // integer encoding takes its longest form.
    RelayMessage reply = RelayMessage::FetchResult{
        {WireEnvelope{Bytes(16), Bytes(32), Bytes(envelope), UINT64_MAX}}, true};
    Bytes out;
    encode_relay_message(reply, out);
    return out.size();
  };
  EXPECT_EQ(fetch_result_size(MAX_FETCHABLE_ENVELOPE_BYTES), MAX_FRAME_PLAINTEXT);
  EXPECT_EQ(fetch_result_size(MAX_FETCHABLE_ENVELOPE_BYTES + 1), MAX_FRAME_PLAINTEXT + 1);
  // Subtracting the envelope's own 256 bytes leaves the fixed per-envelope overhead of a
  // FetchResult.
  EXPECT_EQ(fetch_result_size(256) - 256, FETCH_RESULT_OVERHEAD);
}

TEST(RelayLimits, Id16FromBytes) {
  Bytes sixteen(16, 7);
  // The first argument only names the field in the error text, as the second check shows.
  auto id = id16_from_bytes("x", sixteen);
  ASSERT_TRUE(id.ok());
  EXPECT_EQ((*id)[15], 7);
  EXPECT_EQ(error_text(id16_from_bytes("envelope.id", Bytes(3))),
            "internal: envelope.id must be 16 bytes (got 3)");
}

}  // namespace
}  // namespace uvo
