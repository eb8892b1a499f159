#include "direct_send.h"

#include "json_text.h"
#include "lan_messages.h"
#include "noise_link.h"
#include "outgoing_link.h"
#include "store_access.h"
#include "wall_clock.h"

// GCC 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace uvo {

namespace {

using asio::ip::tcp;

struct Target {
  Key32 static_pk;
  std::vector<std::string> addrs;
};

Result<Target> stored_target(PeerState& state, const std::string& peer_id) {
  auto store = snapshot_peer_store(state);
  if (!store)
    return store.failure();
  const StoredPeer* peer = store->find_peer(peer_id);
  if (peer == nullptr)
    return fail("unknown peer: " + peer_id);
  auto key = b64url_decode(peer->static_pk);
  if (!key)
    return fail("bad peer static_pk in store: " + key.error());
  Target target;
  if (key->size() != target.static_pk.size())
    return fail("peer static_pk wrong length: " + std::to_string(key->size()));
  std::copy(key->begin(), key->end(), target.static_pk.begin());
  target.addrs = peer->last_addrs;
  return target;
}

}  // namespace

asio::awaitable<Result<std::string>> pairing_send_vault(std::shared_ptr<CommandCall> call) {
  auto state = call->state<PeerState>("state");
  if (!state)
    co_return state.failure();
  auto args = call->args();
  if (!args)
    co_return args.failure();
  auto peer_id = (*args)->text("peerId");
  if (!peer_id)
    co_return peer_id.failure();
  auto vault = (*args)->bytes("vaultBytes");
  if (!vault)
    co_return vault.failure();
  auto filename = (*args)->text("filename");
  if (!filename)
    co_return filename.failure();
  auto note = (*args)->optional_text("note");
  if (!note)
    co_return note.failure();

  auto target = stored_target(**state, *peer_id);
  if (!target)
    co_return target.failure();
  auto keypair = ensure_identity_saved(**state, call->keychain());
  if (!keypair)
    co_return keypair.failure();
  auto connection = co_await connect_first(target->addrs, call->pairing_timing().link_timeout);
  if (!connection)
    co_return fail("could not reach any peer address: " + connection.error());
  const LinkBound& bound = connection->bound;
  auto initiator = NoiseInitiator::create(*keypair, target->static_pk);
  if (!initiator)
    co_return fail(initiator.error().display());
  auto stream = co_await handshake_initiator(std::move(connection->socket), std::move(*initiator),
                                             bound.deadline());
  if (!stream)
    co_return fail(bound.explain(stream.error()).display());
  UvoMessage transfer(
      VaultTransfer{std::move(*filename), std::move(*vault), std::move(*note), unix_millis_now()});
  auto sent = co_await send_message(*stream, transfer, bound.deadline());
  if (!sent)
    co_return fail(bound.explain(sent.error()).display());
  co_return json_null();
}

}  // namespace uvo
