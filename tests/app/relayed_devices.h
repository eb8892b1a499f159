// Two devices, A and B, that talk through one loopback relay on 127.0.0.1,
// each with the other written into its peer store as a paired peer. Helpers
// look into the relay's mailboxes and place envelopes there directly, as if
// some sender had delivered them.
#pragma once

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/app/command_fixture.h"
#include "tests/support/loopback_relay.h"

namespace uvo::testing {

// Settings that point a device at this relay, with this bound per request.
NetworkSettings settings_for(const test::LoopbackRelay& relay,
                             std::chrono::milliseconds request_timeout = RELAY_REQUEST_TIMEOUT);

// The device's own peer id, made on first use.
std::string own_id(Device& device);
Key32 key_from_hex(const std::string& hex);
// Adds a peer through the store's lock and writes peers.json.
void add_peer(Device& device, const StoredPeer& peer);

// The envelopes waiting for a peer id: {"id", "from", "envelope"} in hex and "created_at".
nlohmann::json mailbox(test::LoopbackRelay& relay, const std::string& peer_id);
// The text of each waiting envelope, in the relay's order.
std::vector<std::string> mailbox_texts(test::LoopbackRelay& relay, const std::string& peer_id);
// Places an envelope for `to` from `from` (peer ids); returns its id in hex.
std::string put_envelope(test::LoopbackRelay& relay, const std::string& to, const std::string& from,
                         const std::string& envelope);

// The JSON value of a successful answer; a failed one fails the test.
nlohmann::json value_of(const Answer& answer);
// {"peerId": id} as an arguments text.
std::string peer_args(const std::string& peer_id);

struct RelayedDevices {
  explicit RelayedDevices(std::chrono::milliseconds request_timeout = RELAY_REQUEST_TIMEOUT);
  ~RelayedDevices();

  KeyPair relay_key = generate_keypair();
  test::LoopbackRelay relay{relay_key};
  Device a;
  Device b;
  std::string a_id;
  std::string b_id;
};

}  // namespace uvo::testing
