/*
 * Turns RelaySettings into the two things a connection needs: the pinned key as 32 bytes, and one
 * resolved TCP endpoint.
 */
#include "relay/relay_settings.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "base/hex.h"

namespace uvo {

Result<Key32> relay_server_static_pk(const RelaySettings& settings) {
  const std::string& text = settings.static_pk_hex;
  Key32 key{};
  // The length is checked before the digits, so "zz" fails with "got 2" even though it is also not
  // hex.
  if (text.size() != 2 * key.size()) {
    return fail("relay key must be 64 hex digits (got " + std::to_string(text.size()) + ")");
  }
  if (auto read = hex_to_bytes(text, key); !read) {
    return fail("hex byte " + std::to_string(read.error()) + ": invalid digit found in string");
  }
  return key;
}

asio::awaitable<Result<asio::ip::tcp::endpoint>> resolve_relay_addr(const RelaySettings& settings) {
  const std::string port = std::to_string(settings.port);
  const std::string endpoint_text = settings.host + ":" + port;
  asio::ip::tcp::resolver resolver(co_await asio::this_coro::executor);
  // as_tuple hands back the error code instead of throwing, so a failed lookup becomes a Result
  // failure.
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
