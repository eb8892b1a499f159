// Socket addresses in the text form that invites and stored peers use:
// "a.b.c.d:port" or "[v6addr]:port", with an optional numeric zone index
// ("[fe80::1%2]:port"). Host names are never accepted, so reading an address
// cannot trigger a name lookup.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <asio/ip/tcp.hpp>

namespace uvo {

using SocketAddr = asio::ip::tcp::endpoint;

// Nothing when the text is not exactly one address of the forms above.
std::optional<SocketAddr> parse_socket_addr(std::string_view text);

// The text form: dotted decimal for IPv4, the shortest standard form in
// brackets for IPv6; always parses back to the same address.
std::string socket_addr_text(const SocketAddr& addr);
std::vector<std::string> to_strings(std::span<const SocketAddr> addrs);

}  // namespace uvo
