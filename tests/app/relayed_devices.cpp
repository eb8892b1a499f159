/*
 * Builds two started devices that reach each other through one loopback relay, and gives tests
 * direct access to that relay's mailboxes. Mailbox reads and envelope puts go over the relay's
 * control text as JSON, with envelope bytes written in hex both ways. The constructor starts A and
 * B, reads each one's id and stores each device as the other's peer. The destructor fails the test
 * if either device left secret files behind.
 */
#include "tests/app/relayed_devices.h"

#include "app/store_access.h"
#include "base/hex.h"
#include "tests/support/test_bytes.h"

namespace uvo::testing {

using nlohmann::json;

NetworkSettings settings_for(const test::LoopbackRelay& relay,
                             std::chrono::milliseconds request_timeout) {
  NetworkSettings settings;
  settings.relay = relay.settings();
  settings.relay.request_timeout = request_timeout;
  settings.probe_target = "127.0.0.1:9";
  return settings;
}

std::string own_id(Device& device) {
  return value_of(device.call("pairing_own_public_hex")).get<std::string>();
}

Key32 key_from_hex(const std::string& hex) {
  Key32 key{};
  // A hex that does not parse fails the test, yet a key is still returned, so set-up goes on.
  EXPECT_TRUE(hex_to_bytes(hex, key).ok()) << hex;
  return key;
}

void add_peer(Device& device, const StoredPeer& peer) {
  // When the store change fails, ASSERT_TRUE here ends only add_peer.
  ASSERT_TRUE(change_peer_store(*device.peer_state(), [&peer](PeerStore& store) -> Result<void> {
    store.peers.push_back(peer);
    return {};
  }));
}

json mailbox(test::LoopbackRelay& relay, const std::string& peer_id) {
  return json::parse(relay.control(json{{"mailbox", peer_id}}.dump()));
}

std::vector<std::string> mailbox_texts(test::LoopbackRelay& relay, const std::string& peer_id) {
  std::vector<std::string> texts;
  for (const json& envelope : mailbox(relay, peer_id)) {
    Bytes bytes = test::unhex(envelope["envelope"].get<std::string>());
    texts.emplace_back(bytes.begin(), bytes.end());
  }
  return texts;
}

std::string put_envelope(test::LoopbackRelay& relay, const std::string& to, const std::string& from,
                         const std::string& envelope) {
  return relay.control(
      json{{"put", {{"to", to}, {"from", from}, {"envelope", to_hex(envelope)}}}}.dump());
}

json value_of(const Answer& answer) {
  EXPECT_TRUE(answer.ok) << answer.text;
  // A failed answer yields null instead of parsing its error text.
  if (!answer.ok)
    return nullptr;
  return json::parse(answer.text);
}

std::string peer_args(const std::string& peer_id) {
  return json{{"peerId", peer_id}}.dump();
}

RelayedDevices::RelayedDevices(std::chrono::milliseconds request_timeout)
    : a(settings_for(relay, request_timeout)), b(settings_for(relay, request_timeout)) {
  EXPECT_TRUE(a.start().ok());
  EXPECT_TRUE(b.start().ok());
  a_id = own_id(a);
  b_id = own_id(b);
  add_peer(a, make_peer("Bea", key_from_hex(b_id)));
  add_peer(b, make_peer("Abe", key_from_hex(a_id)));
}

RelayedDevices::~RelayedDevices() {
  EXPECT_TRUE(a.leaked_secret_files().empty());
  EXPECT_TRUE(b.leaked_secret_files().empty());
}

}  // namespace uvo::testing
