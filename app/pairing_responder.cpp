#include "app/pairing_responder.h"

#include <chrono>
#include <optional>
#include <variant>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "app/guarded_step.h"
#include "app/outgoing_link.h"
#include "app/paired_peer.h"
#include "base/json_text.h"
#include "pairing/lan_messages.h"
#include "pairing/noise_link.h"

namespace uvo {

namespace {

using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

enum class Wake { Stopped, GaveUp };

std::chrono::nanoseconds until(Timestamp later, Timestamp now) {
  return std::chrono::seconds(later.seconds - now.seconds) +
         std::chrono::nanoseconds(static_cast<std::int64_t>(later.nanos) - now.nanos);
}

// Waits for the stop, or, given a time to give up at, for the wall clock to
// pass it. Ends as well when the race it is part of is decided elsewhere.
asio::awaitable<Wake> watch(ResponderStop& stop, std::optional<Timestamp> give_up,
                            const PairingTiming& timing) {
  for (;;) {
    if (stop.stopped())
      co_return Wake::Stopped;
    if (give_up) {
      auto left = until(*give_up, timing.now());
      if (left <= left.zero())
        co_return Wake::GaveUp;
      stop.timer().expires_after(
          std::min<std::chrono::steady_clock::duration>(left, timing.clock_recheck));
    } else {
      stop.timer().expires_at(std::chrono::steady_clock::time_point::max());
    }
    auto [error] = co_await stop.timer().async_wait(use_tuple);
    if (error == asio::error::operation_aborted && !stop.stopped())
      co_return Wake::Stopped;  // the other side of the race has won
  }
}

// What the one connection came to: a peer, or the failure text. Default
// constructible, as a side of a race must be.
struct Exchanged {
  std::optional<PairedPeer> peer;
  std::string error;
};

Exchanged failed(std::string text) {
  return Exchanged{std::nullopt, std::move(text)};
}

// The handshake and the Identity messages on the accepted connection, all
// within one link bound. The connection closes when the stream goes.
asio::awaitable<Exchanged> exchange(tcp::socket socket, const ResponderJob& job) {
  LinkBound bound(job.timing.link_timeout);
  auto stream = co_await handshake_responder(std::move(socket), job.own, bound.deadline());
  if (!stream)
    co_return failed(bound.explain(stream.error()).display());
  const UvoMessage own_identity(Identity{job.name, job.device});
  auto sent = co_await send_message(*stream, own_identity, bound.deadline());
  if (!sent)
    co_return failed("send identity: " + bound.explain(sent.error()).display());
  auto received = co_await recv_message(*stream, bound.deadline());
  if (!received)
    co_return failed("recv identity: " + bound.explain(received.error()).display());
  const Identity* identity = received->get_if<Identity>();
  if (identity == nullptr)
    co_return failed("expected Identity, got " + received->fmt_debug_short());
  co_return Exchanged{paired_peer(job.own.public_key, stream->remote_static(), identity->name,
                                  identity->device, {}),
                      {}};
}

// How a stopped responder ends: quietly, or with the reason it was given.
std::optional<Exchanged> ended(const ResponderStop& stop) {
  if (!stop.reason())
    return std::nullopt;
  return failed(*stop.reason());
}

// The outcome of the whole task; nullopt when it was stopped quietly.
asio::awaitable<std::optional<Exchanged>> serve_one_connection(ResponderJob& job) {
  tcp::socket socket(job.stop->strand());
  Timestamp give_up = job.expires_at.plus_seconds(job.timing.responder_margin.count());
  // Named first: GCC 12 mishandles temporaries inside co_await.
  auto accept_race =
      job.listener.async_accept(socket, use_tuple) || watch(*job.stop, give_up, job.timing);
  auto accepted = co_await std::move(accept_race);
  asio::error_code ignored;
  job.listener.close(ignored);
  if (accepted.index() == 1) {
    if (std::get<1>(accepted) == Wake::Stopped)
      co_return ended(*job.stop);
    co_return failed("accept: timed out: invite expired at " + job.expires_at_text);
  }
  if (auto [error] = std::get<0>(accepted); error)
    co_return failed("accept: " + error.message());
  auto exchange_race =
      exchange(std::move(socket), job) || watch(*job.stop, std::nullopt, job.timing);
  auto exchanged = co_await std::move(exchange_race);
  if (exchanged.index() == 1)
    co_return ended(*job.stop);
  co_return std::get<0>(std::move(exchanged));
}

void report(Host& host, const nlohmann::json& payload) {
  host.emit(kPairingCompleteEvent, json_text(payload));
}

asio::awaitable<void> run_pairing_responder(ResponderJob job) {
  std::optional<Exchanged> outcome;
  try {
    outcome = co_await serve_one_connection(job);
  } catch (...) {
    outcome = failed(escaped_exception_text(std::current_exception()));
  }
  if (!outcome)
    co_return;
  if (!outcome->peer) {
    report(job.host, {{"error", outcome->error}, {"status", "error"}});
    co_return;
  }
  // A peer that could not be kept is no pairing, whatever the link achieved.
  if (auto stored = store_paired_peer(*job.state, job.own.public_key, *outcome->peer); !stored) {
    report(job.host, {{"error", stored.error()}, {"status", "error"}});
    co_return;
  }
  report(job.host, {{"peer", paired_peer_map(*outcome->peer)}, {"status", "ok"}});
}

}  // namespace

void start_pairing_responder(ResponderJob job) {
  ResponderStrand strand = job.stop->strand();
  asio::co_spawn(strand, run_pairing_responder(std::move(job)), asio::detached);
}

}  // namespace uvo
