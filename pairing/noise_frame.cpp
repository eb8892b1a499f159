/*
 * Moves length-prefixed frames over a TCP socket as coroutines. Each read takes the 2-byte
 * big-endian length first, then exactly that many body bytes; a write sends the header and the
 * body in one gathered write. Every socket operation is wrapped by within with the caller's
 * deadline. An expired deadline closes the socket and yields the timed-out error, and socket
 * errors become Io through frame_io_error. Reads on one socket must run one at a time, because a
 * frame's header and body are two separate reads.
 */
#include "pairing/noise_frame.h"

#include <array>

namespace uvo {
namespace {

// Reads exactly the buffer's size; nothing on success.
asio::awaitable<std::optional<PairingError>> read_exactly(asio::ip::tcp::socket& socket,
                                                          asio::mutable_buffer buffer,
                                                          Deadline deadline) {
  // within gives an empty outcome when the deadline passes first. Otherwise it gives the (error,
  // count) tuple from async_read, which completes only when the whole buffer is filled or an error
  // occurs.
  auto outcome = co_await within(deadline, asio::async_read(socket, buffer, use_tuple));
  if (!outcome) {
    std::error_code ignored;
    // Closing the socket ends the stalled operation; any failure to close is discarded.
    socket.close(ignored);
    co_return timed_out_error();
  }
  if (auto [error, count] = *outcome; error)
    co_return frame_io_error(error);
  co_return std::nullopt;
}

}  // namespace

PairingError frame_io_error(const std::error_code& error) {
  // A peer that closes inside a frame shows up as asio's eof, which gets its own text rather than
  // the system message.
  if (error == asio::error::eof)
    return PairingError::io("early eof");
  return PairingError::io(error);
}

asio::awaitable<PairingResult<std::vector<std::uint8_t>>> read_frame(asio::ip::tcp::socket& socket,
                                                                     Deadline deadline) {
  std::array<std::uint8_t, 2> length;
  if (auto error = co_await read_exactly(socket, asio::buffer(length), deadline))
    co_return fail(std::move(*error));
  // Big-endian: header bytes 0x01 0x02 give (1 << 8) | 2 = 258 body bytes, and 0xFF 0xFF gives the
  // largest, 65,535 = kMaxFrameBody.
  std::vector<std::uint8_t> body((std::size_t{length[0]} << 8) | length[1]);
  // A zero-length frame is valid and is returned without a second read.
  if (body.empty())
    co_return std::move(body);
  if (auto error = co_await read_exactly(socket, asio::buffer(body), deadline))
    co_return fail(std::move(*error));
  co_return std::move(body);
}

asio::awaitable<PairingResult<std::size_t>> read_frame_into(asio::ip::tcp::socket& socket,
                                                            std::span<std::uint8_t> room,
                                                            Deadline deadline) {
  std::array<std::uint8_t, 2> length;
  if (auto error = co_await read_exactly(socket, asio::buffer(length), deadline))
    co_return fail(std::move(*error));
  // Two bytes can express at most 65,535, which is why the caller's room must hold kMaxFrameBody
  // bytes.
  const std::size_t size = (std::size_t{length[0]} << 8) | length[1];
  if (size > 0) {
    if (auto error = co_await read_exactly(socket, asio::buffer(room.data(), size), deadline))
      co_return fail(std::move(*error));
  }
  co_return size;
}

asio::awaitable<PairingResult<void>> write_frame(asio::ip::tcp::socket& socket,
                                                 std::span<const std::uint8_t> body,
                                                 Deadline deadline) {
  // Checked before anything is written, so a body the 2-byte header cannot express leaves the
  // stream untouched.
  if (body.size() > kMaxFrameBody)
    co_return fail(PairingError::too_large(body.size(), kMaxFrameBody));
  // Example: a 300-byte body gives the header bytes 0x01 (300 >> 8) and 0x2C (300 truncated to its
  // low byte).
  const std::array<std::uint8_t, 2> length = {static_cast<std::uint8_t>(body.size() >> 8),
                                              static_cast<std::uint8_t>(body.size())};
  // One gathered write: the same bytes as length-then-body, without leaving a
  // 2-byte segment for Nagle's algorithm to hold back behind a delayed ACK.
  const std::array<asio::const_buffer, 2> parts = {asio::buffer(length),
                                                   asio::buffer(body.data(), body.size())};
  // async_write completes only after both buffers have gone out in full, or on error.
  auto outcome = co_await within(deadline, asio::async_write(socket, parts, use_tuple));
  if (!outcome) {
    std::error_code ignored;
    socket.close(ignored);
    co_return fail(timed_out_error());
  }
  if (auto [error, count] = *outcome; error)
    co_return fail(frame_io_error(error));
  co_return PairingResult<void>{};
}

}  // namespace uvo
