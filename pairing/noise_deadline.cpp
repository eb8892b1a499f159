#include "noise_deadline.h"

namespace uvo {

asio::awaitable<PairingResult<asio::ip::tcp::socket>> connect_within(
    asio::ip::tcp::endpoint endpoint, Deadline deadline) {
  asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
  auto outcome = co_await within(deadline, socket.async_connect(endpoint, use_tuple));
  if (!outcome)
    co_return fail(timed_out_error());
  if (auto [error] = *outcome; error)
    co_return fail(PairingError::io(error));
  co_return std::move(socket);
}

}  // namespace uvo
