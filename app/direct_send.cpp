/*
 * Sends one vault file to a stored peer over a direct Noise link. The command gets the peer state
 * and its arguments, decodes the stored key and addresses, and makes sure the identity keypair is
 * saved. It then opens an initiator link over the stored addresses and sends a single
 * VaultTransfer within the link's deadline, answering null on success.
 */
#include "app/direct_send.h"

#include "app/outgoing_link.h"
#include "app/peer_lookup.h"
#include "app/store_access.h"
#include "app/vault_send_args.h"
#include "app/wall_clock.h"
#include "base/base64url.h"
#include "base/json_text.h"
#include "pairing/lan_messages.h"
#include "pairing/noise_link.h"

namespace uvo {

namespace {

using asio::ip::tcp;

struct Target {
  Key32 static_pk;
  std::vector<std::string> addrs;
};

// Fails when the peer is not stored, when its static_pk is not base64url, or when sized_peer_key
// refuses the decoded bytes; the addresses are moved out of the looked-up record.
Result<Target> stored_target(PeerState& state, const std::string& peer_id) {
  auto peer = stored_peer(state, peer_id);
  if (!peer)
    return peer.failure();
  auto key = b64url_decode(peer->static_pk);
  if (!key)
    return fail("bad peer static_pk in store: " + key.error());
  auto static_pk = sized_peer_key(*key);
  if (!static_pk)
    return static_pk.failure();
  return Target{*static_pk, std::move(peer->last_addrs)};
}

}  // namespace

asio::awaitable<Result<std::string>> pairing_send_vault(std::shared_ptr<CommandCall> call) {
  auto state = call->state<PeerState>("state");
  if (!state)
    co_return state.failure();
  auto args = read_vault_send_args(*call);
  if (!args)
    co_return args.failure();

  auto target = stored_target(**state, args->peer_id);
  if (!target)
    co_return target.failure();
  auto keypair = co_await ensure_identity_saved(**state, call->keychain());
  if (!keypair)
    co_return keypair.failure();
  auto link =
      co_await open_initiator_link(target->addrs, call->pairing_timing().link_timeout, *keypair,
                                   target->static_pk, "could not reach any peer address: ");
  if (!link)
    co_return link.failure();
  const LinkBound& bound = link->bound;
  UvoMessage transfer(VaultTransfer{std::move(args->filename), std::move(args->vault),
                                    std::move(args->note), unix_millis_now()});
  auto sent = co_await send_message(link->stream, transfer, bound.deadline());
  if (!sent)
    co_return fail(bound.explain(sent.error()).display());
  co_return json_null();
}

}  // namespace uvo
