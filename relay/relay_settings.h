// The relay a client talks to: host, port and the relay's pinned static key.
// A program's values are constants of its build; callers receive them as one
// value, so that tests can hand in a relay of their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "base/result.h"
#include "pairing/x25519.h"

namespace uvo {

// How long one request may take from connect to reply.
inline constexpr std::chrono::milliseconds RELAY_REQUEST_TIMEOUT{30000};

struct RelaySettings {
  std::string host;
  std::uint16_t port = 0;
  // The relay's X25519 static public key, 64 hex digits.
  std::string static_pk_hex;
  // The bound on each request; tests shorten it to see a stalled relay fail.
  std::chrono::milliseconds request_timeout = RELAY_REQUEST_TIMEOUT;
};

// The pinned relay key. Fails with "hex byte {}: invalid digit found in string"
// at the first character that is not a hex digit.
Result<Key32> relay_server_static_pk(const RelaySettings& settings);

// The first address the resolver lists for "host:port", IPv4 or IPv6. Fails with
// "DNS lookup failed for {}: {}" or "no addresses resolved for {}".
asio::awaitable<Result<asio::ip::tcp::endpoint>> resolve_relay_addr(const RelaySettings& settings);

}  // namespace uvo
