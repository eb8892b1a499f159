// Invites with fixed contents (key, labels, addresses and clock) for tests.
#pragma once

#include <vector>

#include "pairing/invite.h"

namespace uvo::testing {

// 2026-01-01T00:00:00.123456789Z
inline constexpr Timestamp kFixedNow{1767225600, 123456789};

// The key bytes run from 0xA0 through 0xBF, so every position differs and any reordering would
// show.
inline Key32 fixed_key() {
  Key32 key{};
  for (std::size_t i = 0; i < key.size(); ++i) {
    key[i] = static_cast<std::uint8_t>(0xA0 + i);
  }
  return key;
}

// Dereferences the parse result unchecked, so only valid socket address text may be passed.
inline SocketAddr addr(const char* text) {
  return *parse_socket_addr(text);
}

inline PairingInvite build(std::string name, std::string device,
                           const std::vector<SocketAddr>& addrs) {
  // Dereferences create's result, so every fixture must pass create's checks. All fixtures share
  // fixed_key and kFixedNow, which makes their encodings repeatable.
  return *PairingInvite::create(fixed_key(), std::move(name), std::move(device), addrs, kFixedNow);
}

inline PairingInvite fixed_invite() {
  return build("Alice's laptop", "ThinkPad X1",
               {addr("192.168.1.20:41234"), addr("[2001:db8::5]:41234")});
}

inline PairingInvite smallest_invite() {
  return build("a", "b", {addr("1.2.3.4:1")});
}

// The most an invite can carry: 8 long IPv6 addresses and two 32-byte labels
// of multi-byte characters.
inline PairingInvite largest_invite() {
  std::vector<SocketAddr> addrs;
  // The last group varies from 10 to 17, which keeps the eight addresses distinct. The port's
  // final digit is i % 6.
  for (int i = 0; i < 8; ++i) {
    std::string text = "[2001:db8:1234:5678:9abc:def0:ffff:ff" + std::to_string(10 + i) + "]:6553" +
                       std::to_string(i % 6);
    addrs.push_back(addr(text.c_str()));
  }
  return build(
      "\xF0\x9F\x98\x80\xF0\x9F\x98\x81\xF0\x9F\x98\x82\xF0\x9F\x98\x83"
      "\xF0\x9F\x98\x84\xF0\x9F\x98\x85\xF0\x9F\x98\x86\xF0\x9F\x98\x87",
      "\xC3\xB1\xC3\xB1\xC3\xB1\xC3\xB1\xC3\xB1\xC3\xB1\xC3\xB1\xC3\xB1"
      "\xC3\xB1\xC3\xB1\xC3\xB1\xC3\xB1\xC3\xB1\xC3\xB1\xC3\xB1\xC3\xB1",
      addrs);
}

}  // namespace uvo::testing
