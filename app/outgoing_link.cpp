/*
 * Opens outgoing pairing links within time bounds. A LinkBound fixes its deadline when it is made;
 * connect_first makes one per address and passes its deadline to the connect, and
 * open_initiator_link runs the Noise handshake against the same bound that won the connect, so
 * connect and handshake share one budget. Failures come back as text, and explain rewords only a
 * time-out.
 */
#include "app/outgoing_link.h"

#include "base/quoted_text.h"
#include "pairing/invite_addr.h"

namespace uvo {

namespace {

// What the address reader says of a text that is no socket address.
constexpr std::string_view kBadAddrText = "invalid socket address syntax";

}  // namespace

// The deadline is taken here, so the bound counts from when the LinkBound is made, not from its
// first use.
LinkBound::LinkBound(std::chrono::steady_clock::duration timeout)
    : timeout_(timeout), deadline_(Deadline::after(timeout)) {}

PairingError LinkBound::explain(PairingError error) const {
  // Only an Io error whose text is exactly kTimedOutText gets the configured duration; other Io
  // errors and other kinds pass unchanged.
  if (error.kind() == PairingError::Kind::Io && error.text() == kTimedOutText)
    return PairingError::io(timed_out_after(timeout_));
  return error;
}

asio::awaitable<Result<OutgoingLink>> connect_first(const std::vector<std::string>& addrs,
                                                    std::chrono::steady_clock::duration timeout) {
  // Kept as the answer for an empty list; each failed address overwrites it, so only the last
  // failure is reported.
  std::string last_failure = "no addrs";
  for (const std::string& text : addrs) {
    auto addr = parse_socket_addr(text);
    if (!addr) {
      last_failure = "bad addr " + shorten_quoted(text) + ": " + std::string(kBadAddrText);
      continue;
    }
    // A fresh bound per address: a slow address cannot use up the time of the ones after it.
    LinkBound bound(timeout);
    auto socket = co_await connect_within(*addr, bound.deadline());
    if (socket)
      co_return OutgoingLink{std::move(*socket), bound};
    last_failure = shorten_quoted(text) + ": " + bound.explain(socket.error()).text();
  }
  co_return fail(std::move(last_failure));
}

asio::awaitable<Result<InitiatorLink>> open_initiator_link(
    const std::vector<std::string>& addrs, std::chrono::steady_clock::duration timeout,
    const KeyPair& own, const Key32& responder, std::string_view unreachable) {
  auto connection = co_await connect_first(addrs, timeout);
  if (!connection)
    co_return fail(std::string(unreachable) + connection.error());
  const LinkBound& bound = connection->bound;
  auto initiator = NoiseInitiator::create(own, responder);
  if (!initiator)
    co_return fail(initiator.error().display());
  auto stream = co_await handshake_initiator(std::move(connection->socket), std::move(*initiator),
                                             bound.deadline());
  if (!stream)
    co_return fail(bound.explain(stream.error()).display());
  co_return InitiatorLink{std::move(*stream), bound};
}

}  // namespace uvo
