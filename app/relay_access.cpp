/*
 * Gathers the three inputs of a RelayClient one after another, each step awaited in turn, and
 * returns the first failure unchanged.
 */
#include "app/relay_access.h"

#include "app/store_access.h"

namespace uvo {

asio::awaitable<Result<RelayClient>> relay_client_for(PeerState& state, KeychainLane& keychain,
                                                      const RelaySettings& settings,
                                                      KeychainCaller caller) {
  auto own = co_await ensure_identity_saved(state, keychain, caller);
  if (!own)
    co_return own.failure();
  // The pinned key comes from the settings alone, so a bad key fails before any address lookup.
  auto relay_key = relay_server_static_pk(settings);
  if (!relay_key)
    co_return relay_key.failure();
  auto addr = co_await resolve_relay_addr(settings);
  if (!addr)
    co_return addr.failure();
  co_return RelayClient(*addr, *relay_key, *own, settings.request_timeout);
}

}  // namespace uvo
