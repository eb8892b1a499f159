// The frame, the unit of the link on a TCP stream, for handshake and transport
// messages alike: a 2-byte unsigned big-endian length, then that many bytes.
// Failures: TooLarge for a body over 65,535 bytes, Io with the system's text,
// "early eof" when the stream ends inside a frame, or "timed out" (see
// noise_deadline.h), after which the socket is closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>
#include "pairing/noise_asio.h"

#include "pairing/noise_deadline.h"
#include "pairing/pairing_error.h"

namespace uvo {

inline constexpr std::size_t kMaxFrameBody = 65535;

// Io for a failed read or write; an end of stream is "early eof".
PairingError frame_io_error(const std::error_code& error);

asio::awaitable<PairingResult<std::vector<std::uint8_t>>> read_frame(asio::ip::tcp::socket& socket,
                                                                     Deadline deadline = {});

// The same into `room`, which holds kMaxFrameBody bytes: the body's size.
asio::awaitable<PairingResult<std::size_t>> read_frame_into(asio::ip::tcp::socket& socket,
                                                            std::span<std::uint8_t> room,
                                                            Deadline deadline = {});

asio::awaitable<PairingResult<void>> write_frame(asio::ip::tcp::socket& socket,
                                                 std::span<const std::uint8_t> body,
                                                 Deadline deadline = {});

}  // namespace uvo
