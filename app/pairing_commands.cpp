/*
 * Implements the three pairing commands on top of the invite codec, a listener and the outgoing
 * link. pairing_show_qr saves the named identity, opens a listener on a system-chosen port, builds
 * an invite from its LAN addresses and hands the listener to a responder task.
 * pairing_preview_invite only decodes and checks an invite. pairing_accept_invite decodes it,
 * connects as initiator, swaps Identity messages and stores the peer. The peer state is shared
 * with the responder task by shared_ptr, and every failure returns as text.
 */
#include "app/pairing_commands.h"

#include <asio/strand.hpp>

#include "app/lan_addrs.h"
#include "app/outgoing_link.h"
#include "app/paired_peer.h"
#include "app/pairing_responder.h"
#include "app/store_access.h"
#include "base/base64url.h"
#include "base/hex.h"
#include "base/json_text.h"
#include "pairing/invite.h"
#include "pairing/lan_messages.h"
#include "pairing/noise_link.h"

namespace uvo {

namespace {

using asio::ip::tcp;
using nlohmann::ordered_json;

// A listener on every IPv4 interface, on a port the system picks.
Result<tcp::acceptor> listen_on_any_port(const ResponderStrand& strand) {
  // Made on the responder's strand, the strand its task is later spawned on, so the task can
  // accept on it.
  tcp::acceptor listener(strand);
  asio::error_code error;
  // Port 0 lets the system choose; open_invite reads the chosen port back with local_endpoint.
  const tcp::endpoint any(asio::ip::address_v4::any(), 0);
  listener.open(any.protocol(), error);
  // Each step runs only if the ones before succeeded, so the first error is the one reported after
  // "bind: ".
  if (!error)
    listener.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error)
    listener.bind(any, error);
  if (!error)
    listener.listen(asio::socket_base::max_listen_connections, error);
  if (error)
    return fail("bind: " + error.message());
  return listener;
}

// The invite, checked against the clock, and the key it names.
struct ReadInvite {
  PairingInvite invite;
  Key32 static_pk;
};

Result<ReadInvite> read_invite(const std::string& text, Timestamp now) {
  auto invite = PairingInvite::decode(text);
  if (!invite)
    return fail(invite.error().display());
  // The clock is the caller's timing, so tests can set it.
  if (auto fresh = invite->check_expiry(now); !fresh)
    return fail(fresh.error().display());
  // The key is converted after the expiry check, so an expired invite reports expiry even when its
  // key is malformed.
  auto key = static_pk_from_slice(invite->static_pk);
  if (!key)
    return key.failure();
  return ReadInvite{std::move(*invite), *key};
}

}  // namespace

namespace {

// The own key that the store names now; nothing when it has none.
std::optional<std::string> stored_public_key(PeerState& state) {
  auto guard = state.store.lock();
  // A lock that fails counts as no key; nullopt never equals the encoded key it is compared with,
  // so open_invite then fails with kIdentityChangedText.
  if (!guard || !(**guard).own_identity)
    return std::nullopt;
  return (**guard).own_identity->public_key;
}

// The invite of the key pair, with its responder started.
Result<std::string> open_invite(CommandCall& call, const std::shared_ptr<PeerState>& state,
                                const KeyPair& keypair, const std::string& name,
                                const std::string& device) {
  // The call holds the pool weakly; with the runtime stopped there is nothing to run a responder
  // on, so the command fails before any socket is opened.
  auto pool = call.pool().lock();
  if (!pool)
    return fail(std::string(kRuntimeStopped));
  ResponderStrand strand = asio::make_strand(pool->executor());
  auto listener = listen_on_any_port(strand);
  if (!listener)
    return listener.failure();
  asio::error_code error;
  const tcp::endpoint local = listener->local_endpoint(error);
  if (error)
    return fail("local_addr: " + error.message());
  const std::vector<SocketAddr> addrs =
      discover_lan_addrs(local.port(), call.network().probe_target);
  // One clock reading serves both the invite's creation and the responder's expiry, so the two
  // agree.
  const Timestamp now = call.pairing_timing().now();
  auto invite = PairingInvite::create(keypair.public_key, name, device, addrs, now);
  if (!invite)
    return fail(invite.error().display());
  auto text = invite->encode();
  if (!text)
    return fail(text.error().display());
  auto svg = invite->qr_svg();
  if (!svg)
    return fail(svg.error().display());

  // An import that replaced the identity since the key pair was read ends
  // the invites it finds open, but this one only once it has entered.
  auto stop = call.responders().enter(strand);
  // On failure `stop` and the unused listener are destroyed here; no responder is started.
  if (stored_public_key(*state) != b64url_encode(keypair.public_key))
    return fail(std::string(kIdentityChangedText));
  start_pairing_responder(ResponderJob{.listener = std::move(*listener),
                                       .own = keypair,
                                       .name = name,
                                       .device = device,
                                       .expires_at = now.plus_seconds(kInviteLifetimeSeconds),
                                       .expires_at_text = invite->expires_at,
                                       .host = call.host(),
                                       .state = state,
                                       .timing = call.pairing_timing(),
                                       .stop = std::move(stop)});
  // Returned only once the responder task is started, so the listener is already listening when
  // the invite is shown.
  return json_text(ordered_json{{"qr_text", *text},
                                {"qr_svg", *svg},
                                {"own_public_hex", to_hex(keypair.public_key)},
                                {"listen_port", local.port()}});
}

}  // namespace

asio::awaitable<Result<std::string>> pairing_show_qr(std::shared_ptr<CommandCall> call) {
  auto state = call->state<PeerState>("state");
  if (!state)
    co_return state.failure();
  auto texts = text_args(*call, {"name", "device"});
  if (!texts)
    co_return texts.failure();
  const auto& [name, device] = *texts;
  // Checked before any keychain work, so a stopped runtime fails without it; open_invite checks
  // again, as the pool can go in between.
  if (call->pool().expired())
    co_return fail(std::string(kRuntimeStopped));

  auto keypair = co_await name_identity_saved(**state, call->keychain(), name, device);
  if (!keypair)
    co_return keypair.failure();
  co_return open_invite(*call, *state, *keypair, name, device);
}

Result<std::string> pairing_preview_invite(CommandCall& call) {
  auto text = text_arg(call, "qrText");
  if (!text)
    return text.failure();
  // The same checks as accept: decode, expiry and key; nothing is stored or connected.
  auto read = read_invite(*text, call.pairing_timing().now());
  if (!read)
    return read.failure();
  const PairingInvite& invite = read->invite;
  return json_text(ordered_json{{"name", invite.name},
                                {"device", invite.device},
                                {"public_hex", to_hex(read->static_pk)},
                                {"addrs", invite.addrs},
                                {"expires_at", invite.expires_at}});
}

asio::awaitable<Result<std::string>> pairing_accept_invite(std::shared_ptr<CommandCall> call) {
  auto state = call->state<PeerState>("state");
  if (!state)
    co_return state.failure();
  auto texts = text_args(*call, {"qrText", "ownName", "ownDevice"});
  if (!texts)
    co_return texts.failure();
  const auto& [text, own_name, own_device] = *texts;

  const PairingTiming& timing = call->pairing_timing();
  auto read = read_invite(text, timing.now());
  if (!read)
    co_return read.failure();
  const PairingInvite& invite = read->invite;
  // The invite is read first, so a bad or expired invite fails before any keychain work.
  auto keypair = co_await ensure_identity_saved(**state, call->keychain(), own_name, own_device);
  if (!keypair)
    co_return keypair.failure();
  if (keypair->public_key == read->static_pk)
    co_return fail(std::string(kOwnInviteText));

  // Every address parses: decoding refuses an invite with one that does not.
  auto link =
      co_await open_initiator_link(invite.addrs, timing.link_timeout, *keypair, read->static_pk,
                                   "could not connect to any advertised address: ");
  if (!link)
    co_return link.failure();
  const LinkBound& bound = link->bound;
  NoiseStream& stream = link->stream;
  // The responder sends its Identity first, so the initiator receives before it sends; the reverse
  // order on both sides would leave each waiting until the bound runs out.
  auto received = co_await recv_message(stream, bound.deadline());
  if (!received)
    co_return fail("recv identity: " + bound.explain(received.error()).display());
  if (received->get_if<Identity>() == nullptr)
    co_return fail("expected Identity from responder, got " + received->fmt_debug_short());
  // Named first: GCC 12 mishandles temporaries inside co_await.
  const UvoMessage own_identity(Identity{own_name, own_device});
  auto sent = co_await send_message(stream, own_identity, bound.deadline());
  if (!sent)
    co_return fail("send identity: " + bound.explain(sent.error()).display());

  PairedPeer peer =
      paired_peer(keypair->public_key, read->static_pk, invite.name, invite.device, invite.addrs);
  // Stored only after both Identity messages; a store failure fails the command even though the
  // link succeeded.
  if (auto stored = store_paired_peer(**state, keypair->public_key, peer); !stored)
    co_return stored.failure();
  co_return json_text(paired_peer_record(peer));
}

}  // namespace uvo
