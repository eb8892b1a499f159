/*
 * Implements the commands on known peers: the own key, the peer list, unpairing, marking as
 * verified and the safety number. Changes to one peer go through change_peer, which runs a
 * predicate inside change_peer_store and turns false into "peer not found". The list is written as
 * compact JSON straight from the store while its lock is held. Commands that need the own key
 * first ensure the identity is saved through the keychain.
 */
#include "app/peer_commands.h"

#include <algorithm>

#include "app/peer_lookup.h"
#include "app/store_access.h"
#include "base/hex.h"
#include "base/json_text.h"
#include "base/quoted_text.h"
#include "pairing/safety_number.h"

namespace uvo {

namespace {

// One peer's summary as compact JSON, the members in this order.
void append_peer_summary(std::string& out, const StoredPeer& peer) {
  out += "{\"id\":";
  json::append_quoted_lossy(out, peer.id);
  out += ",\"peer_name\":";
  json::append_quoted_lossy(out, peer.name);
  out += ",\"peer_device\":";
  json::append_quoted_lossy(out, peer.device);
  // Only Verified prints as verified; every other Trust value prints as unverified.
  out += peer.trust == Trust::Verified ? ",\"trust\":\"verified\"" : ",\"trust\":\"unverified\"";
  out += ",\"peer_addrs\":[";
  for (std::size_t i = 0; i < peer.last_addrs.size(); ++i) {
    if (i > 0)
      out += ',';
    json::append_quoted_lossy(out, peer.last_addrs[i]);
  }
  out += "],\"last_seen_at\":";
  json::append_quoted_lossy(out, peer.last_seen_at);
  out += '}';
}

// Changes the peer with the given id and writes the store; "peer not found:
// {}" when `change` finds none, and then nothing is written.
template <class Change>
Result<std::string> change_peer(CommandCall& call, Change change) {
  auto state = call.state<PeerState>("state");
  if (!state)
    return state.failure();
  auto peer_id = text_arg(call, "peerId");
  if (!peer_id)
    return peer_id.failure();
  auto changed = change_peer_store(**state, [&](PeerStore& store) -> Result<void> {
    if (!change(store, *peer_id))
      return fail("peer not found: " + shorten_quoted(*peer_id));
    return {};
  });
  if (!changed)
    return changed.failure();
  // Success answers JSON null; the changed peer is not echoed.
  return json_null();
}

}  // namespace

asio::awaitable<Result<std::string>> pairing_own_public_hex(std::shared_ptr<CommandCall> call) {
  auto state = call->state<PeerState>("state");
  if (!state)
    co_return state.failure();
  auto keypair = co_await ensure_identity_saved(**state, call->keychain());
  if (!keypair)
    co_return keypair.failure();
  co_return json_string(to_hex(keypair->public_key));
}

Result<std::string> pairing_peers_list(CommandCall& call) {
  auto state = call.state<PeerState>("state");
  if (!state)
    return state.failure();
  // Written straight from the store under the lock: a copy of the store
  // and a JSON tree of it would cost many times the text itself.
  auto guard = (*state)->store.lock();
  if (!guard)
    return fail(peer_lock_error(guard.error()));
  const std::vector<StoredPeer>& peers = (**guard).peers;
  std::string list = "[";
  // 256 bytes per peer is only a first guess at capacity; longer entries just grow the string.
  list.reserve(peers.size() * 256);
  for (std::size_t i = 0; i < peers.size(); ++i) {
    if (i > 0)
      list += ',';
    append_peer_summary(list, peers[i]);
  }
  list += ']';
  return list;
}

Result<std::string> pairing_unpair(CommandCall& call) {
  return change_peer(call, [](PeerStore& store, const std::string& id) {
    // erase_if removes every entry with the id, so duplicates go too; zero removed means not
    // found.
    auto removed =
        std::erase_if(store.peers, [&](const StoredPeer& peer) { return peer.id == id; });
    return removed > 0;
  });
}

Result<std::string> pairing_verify_peer(CommandCall& call) {
  return change_peer(call, [](PeerStore& store, const std::string& id) {
    // Only the first peer with the id is marked; an already verified one still counts as found.
    auto found = std::find_if(store.peers.begin(), store.peers.end(),
                              [&](const StoredPeer& peer) { return peer.id == id; });
    if (found == store.peers.end())
      return false;
    found->trust = Trust::Verified;
    return true;
  });
}

asio::awaitable<Result<std::string>> pairing_safety_number(std::shared_ptr<CommandCall> call) {
  auto state = call->state<PeerState>("state");
  if (!state)
    co_return state.failure();
  auto peer_id = text_arg(*call, "peerId");
  if (!peer_id)
    co_return peer_id.failure();
  // The own identity is ensured before the peer is looked up, so an unknown peer id still costs
  // the keychain call.
  auto keypair = co_await ensure_identity_saved(**state, call->keychain());
  if (!keypair)
    co_return keypair.failure();
  auto peer_key = stored_peer_key32(**state, *peer_id);
  if (!peer_key)
    co_return peer_key.failure();
  co_return json_string(safety_number(keypair->public_key, *peer_key));
}

}  // namespace uvo
