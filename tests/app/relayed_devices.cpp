#include "relayed_devices.h"

#include "peer_commands.h"
#include "store_access.h"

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
  for (std::size_t i = 0; i < key.size() && 2 * i + 1 < hex.size(); ++i)
    key[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  return key;
}

void add_peer(Device& device, const StoredPeer& peer) {
  {
    auto guard = device.peer_state()->store.lock();
    ASSERT_TRUE(guard.ok());
    (**guard).peers.push_back(peer);
  }
  ASSERT_TRUE(save_peer_store(*device.peer_state()).ok());
}

json mailbox(test::LoopbackRelay& relay, const std::string& peer_id) {
  return json::parse(relay.control(json{{"mailbox", peer_id}}.dump()));
}

std::vector<std::string> mailbox_texts(test::LoopbackRelay& relay, const std::string& peer_id) {
  std::vector<std::string> texts;
  for (const json& envelope : mailbox(relay, peer_id)) {
    std::string hex = envelope["envelope"].get<std::string>();
    std::string text;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
      text.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    texts.push_back(text);
  }
  return texts;
}

std::string put_envelope(test::LoopbackRelay& relay, const std::string& to, const std::string& from,
                         const std::string& envelope) {
  std::string hex =
      test::to_hex(reinterpret_cast<const std::uint8_t*>(envelope.data()), envelope.size());
  return relay.control(json{{"put", {{"to", to}, {"from", from}, {"envelope", hex}}}}.dump());
}

json value_of(const Answer& answer) {
  EXPECT_TRUE(answer.ok) << answer.text;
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
