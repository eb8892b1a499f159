/*
 * Formats timeout texts and opens a TCP connection raced against a deadline.
 */
#include "pairing/noise_deadline.h"

namespace uvo {

std::string timed_out_after(std::chrono::steady_clock::duration bound) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(bound).count();
  // A 30 s bound gives "30 s"; a 1500 ms bound gives "1500 ms".
  std::string amount =
      ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
  return std::string(kTimedOutText) + " after " + amount;
}

asio::awaitable<PairingResult<asio::ip::tcp::socket>> connect_within(
    asio::ip::tcp::endpoint endpoint, Deadline deadline) {
  asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
  auto outcome = co_await within(deadline, socket.async_connect(endpoint, use_tuple));
  // nullopt means the deadline won and the connect was cancelled.
  if (!outcome)
    co_return fail(timed_out_error());
  if (auto [error] = *outcome; error)
    co_return fail(PairingError::io(error));
  co_return std::move(socket);
}

}  // namespace uvo
