/*
 * Reads and writes the numeric socket address text used by invites. parse_socket_addr splits the
 * host from the port at the last colon and reads the port and any IPv6 zone with parse_decimal. It
 * hands the host only to asio's numeric address parsers. socket_addr_text writes the form that
 * parse_socket_addr reads back, including the zone.
 */
#include "pairing/invite_addr.h"

#include <cstdint>

namespace uvo {
namespace {

// Decimal digits only, no sign; leading zeros are fine.
std::optional<std::uint32_t> parse_decimal(std::string_view digits, std::uint32_t max) {
  if (digits.empty()) {
    return std::nullopt;
  }
  // A 64-bit accumulator and a check after every digit keep the value from overflowing: with max
  // at most UINT32_MAX, ten times the value plus nine still fits. For a port, "00080" gives 80 and
  // "65536" fails at its last digit.
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > max) {
      return std::nullopt;
    }
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<asio::ip::address> parse_v6_host(std::string_view host) {
  std::uint32_t zone = 0;
  // Only a numeric zone is accepted; with none, the scope stays 0.
  if (auto percent = host.find('%'); percent != std::string_view::npos) {
    auto parsed = parse_decimal(host.substr(percent + 1), UINT32_MAX);
    if (!parsed) {
      return std::nullopt;
    }
    zone = *parsed;
    host = host.substr(0, percent);
  }
  asio::error_code error;
  auto address = asio::ip::make_address_v6(std::string(host), error);
  if (error) {
    return std::nullopt;
  }
  address.scope_id(zone);
  return asio::ip::address(address);
}

std::optional<asio::ip::address> parse_v4_host(std::string_view host) {
  asio::error_code error;
  auto address = asio::ip::make_address_v4(std::string(host), error);
  if (error) {
    return std::nullopt;
  }
  return asio::ip::address(address);
}

}  // namespace

std::optional<SocketAddr> parse_socket_addr(std::string_view text) {
  // The address parsers below read C strings; an embedded NUL would cut the text short.
  if (text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  // Splits at the last colon because IPv6 hosts contain colons: "[fe80::1%2]:443" splits into
  // "[fe80::1%2]" and "443".
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    return std::nullopt;
  }
  auto port = parse_decimal(text.substr(colon + 1), 65535);
  std::string_view host = text.substr(0, colon);
  if (!port || host.empty()) {
    return std::nullopt;
  }
  std::optional<asio::ip::address> address;
  // Only a bracketed host is read as IPv6, so an unbracketed "::1:80" goes to the IPv4 parser and
  // fails. "[" alone fails the size check, and "[]" fails in the IPv6 parser.
  if (host.front() == '[') {
    if (host.size() < 2 || host.back() != ']') {
      return std::nullopt;
    }
    address = parse_v6_host(host.substr(1, host.size() - 2));
  } else {
    address = parse_v4_host(host);
  }
  if (!address) {
    return std::nullopt;
  }
  return SocketAddr(*address, static_cast<unsigned short>(*port));
}

std::string socket_addr_text(const SocketAddr& addr) {
  std::string port = std::to_string(addr.port());
  if (addr.address().is_v4()) {
    return addr.address().to_v4().to_string() + ":" + port;
  }
  auto v6 = addr.address().to_v6();
  auto zone = v6.scope_id();
  // The scope is cleared before to_string, so the zone appears only as the decimal suffix added
  // below, which parse_v6_host reads. Zone 0 is left out, matching the 0 that parse_v6_host uses
  // when none is given.
  v6.scope_id(0);
  std::string host = v6.to_string();
  if (zone != 0) {
    host += "%" + std::to_string(zone);
  }
  return "[" + host + "]:" + port;
}

std::vector<std::string> to_strings(std::span<const SocketAddr> addrs) {
  std::vector<std::string> texts;
  texts.reserve(addrs.size());
  for (const auto& addr : addrs) {
    texts.push_back(socket_addr_text(addr));
  }
  return texts;
}

}  // namespace uvo
