// The relay this build talks to: host, port and the relay's pinned static key.
// The built-in values are constants of the build; a deployment sets them through
// CMake cache variables, and nothing changes them at run time. Callers receive
// the settings as one value, so that tests can hand in a relay of their own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "result.h"
#include "x25519.h"

namespace uvo {

inline constexpr std::string_view DEFAULT_RELAY_HOST = UVO_DEFAULT_RELAY_HOST;
inline constexpr std::uint16_t DEFAULT_RELAY_PORT = UVO_DEFAULT_RELAY_PORT;
inline constexpr std::string_view RELAY_SERVER_STATIC_PK_HEX = UVO_RELAY_SERVER_STATIC_PK_HEX;

struct RelaySettings {
  std::string host;
  std::uint16_t port = 0;
  // The relay's X25519 static public key, 64 hex digits.
  std::string static_pk_hex;

  static RelaySettings built_in() {
    return {std::string(DEFAULT_RELAY_HOST), DEFAULT_RELAY_PORT,
            std::string(RELAY_SERVER_STATIC_PK_HEX)};
  }
};

// The pinned relay key. Fails with "hex byte {}: invalid digit found in string"
// at the first character that is not a hex digit.
Result<Key32> relay_server_static_pk(const RelaySettings& settings);

// The first address the resolver lists for "host:port", IPv4 or IPv6. Fails with
// "DNS lookup failed for {}: {}" or "no addresses resolved for {}".
asio::awaitable<Result<asio::ip::tcp::endpoint>> resolve_relay_addr(const RelaySettings& settings);

}  // namespace uvo
