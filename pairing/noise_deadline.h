// Time bounds for the link's network operations, so that a caller can give up
// on a stalled peer. A Deadline is a point on the steady clock shared by all
// the steps of one exchange (connect, handshake, request, reply); the default
// one never passes. An operation that reaches its deadline is cancelled and
// fails with PairingError Io "timed out"; the link operations then close their
// connection, since a half-read frame leaves it unusable.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>
#include "pairing/noise_asio.h"

#include "pairing/pairing_error.h"

namespace uvo {

inline constexpr std::string_view kTimedOutText = "timed out";

class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  Deadline() = default;  // never
  static Deadline at(Clock::time_point when) { return Deadline(when); }
  static Deadline after(Clock::duration timeout) { return Deadline(Clock::now() + timeout); }

  bool bounded() const { return when_.has_value(); }
  Clock::time_point when() const { return *when_; }

 private:
  explicit Deadline(Clock::time_point when) : when_(when) {}
  std::optional<Clock::time_point> when_;
};

// PairingError Io "timed out".
inline PairingError timed_out_error() {
  return PairingError::io(std::string(kTimedOutText));
}

// "timed out after 30 s", or "... 250 ms" for a bound that is not whole
// seconds: what a caller says once it knows which bound ran out.
std::string timed_out_after(std::chrono::steady_clock::duration bound);

// The completion token of every link operation: errors come back as values.
inline constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

// Runs `operation`, racing it against the deadline: its result, or nullopt
// when the deadline came first and the operation was cancelled. T must be
// default-constructible (the error-code tuples of `use_tuple` are).
template <class T>
asio::awaitable<std::optional<T>> within(Deadline deadline, asio::awaitable<T> operation) {
  if (!deadline.bounded())
    co_return co_await std::move(operation);
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline.when());
  auto outcome = co_await (std::move(operation) || timer.async_wait(use_tuple));
  if (outcome.index() == 0)
    co_return std::get<0>(std::move(outcome));
  co_return std::nullopt;
}

// Connects to one endpoint before the deadline. Fails with Io: the system's
// text, or "timed out".
asio::awaitable<PairingResult<asio::ip::tcp::socket>> connect_within(
    asio::ip::tcp::endpoint endpoint, Deadline deadline);

}  // namespace uvo
