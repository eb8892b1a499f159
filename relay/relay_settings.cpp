#include "relay_settings.h"

#include <optional>

#include <asio/experimental/as_tuple.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace uvo {
namespace {

std::optional<std::uint8_t> hex_digit(char c) {
  if (c >= '0' && c <= '9')
    return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f')
    return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F')
    return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

}  // namespace

Result<Key32> relay_server_static_pk(const RelaySettings& settings) {
  const std::string& text = settings.static_pk_hex;
  Key32 key{};
  if (text.size() != 2 * key.size()) {
    return fail("relay key must be 64 hex digits (got " + std::to_string(text.size()) + ")");
  }
  for (std::size_t i = 0; i < key.size(); ++i) {
    auto high = hex_digit(text[2 * i]);
    auto low = hex_digit(text[2 * i + 1]);
    if (!high || !low) {
      return fail("hex byte " + std::to_string(i) + ": invalid digit found in string");
    }
    key[i] = static_cast<std::uint8_t>(*high * 16 + *low);
  }
  return key;
}

asio::awaitable<Result<asio::ip::tcp::endpoint>> resolve_relay_addr(const RelaySettings& settings) {
  const std::string port = std::to_string(settings.port);
  const std::string endpoint_text = settings.host + ":" + port;
  asio::ip::tcp::resolver resolver(co_await asio::this_coro::executor);
  auto [error, results] = co_await resolver.async_resolve(
      settings.host, port, asio::experimental::as_tuple(asio::use_awaitable));
  if (error) {
    co_return fail("DNS lookup failed for " + endpoint_text + ": " + error.message());
  }
  if (results.empty()) {
    co_return fail("no addresses resolved for " + endpoint_text);
  }
  co_return results.begin()->endpoint();
}

}  // namespace uvo
