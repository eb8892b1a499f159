// RelayClient: this device's side of the store-and-forward relay. Each request
// is one exchange on its own connection: connect, Noise XK handshake as
// initiator against the pinned relay key, one request frame, one reply frame,
// close. The relay knows a device only by the static key it proves in the
// handshake, so fetch and ack act on this device's own mailbox.
//
// A client holds no state between requests and starts no tasks; its operations
// run inside the caller's coroutine. Several requests may run at once, each on
// its own connection. Every request as a whole gives up after the client's
// time bound with Io "timed out after {}".
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "base/bytes.h"
#include "pairing/x25519.h"
#include "relay/relay_error.h"
#include "relay/relay_message.h"
#include "relay/relay_settings.h"

namespace uvo {

// Largest Deliver envelope the relay protocol allows.
inline constexpr std::uint64_t MAX_ENVELOPE_BYTES = 1052672;
// Largest LinkTunnel payload.
inline constexpr std::uint64_t MAX_LINK_PAYLOAD_BYTES = 4096;
// Largest plaintext of one Noise transport frame, so of one request or reply.
inline constexpr std::uint64_t MAX_FRAME_PLAINTEXT = 65519;
// What a FetchResult carrying one envelope adds around the envelope's bytes
// when those are 256 to 65,535 long: the map with "type" and its tag (22),
// "envelopes" with a one-element array (11), the envelope's map with "id" and 16
// bytes (21), "from" and 32 bytes (39), "envelope" and the byte-string head (12),
// "created_at" with an integer of up to 9 bytes (20), and "has_more" (10).
inline constexpr std::uint64_t FETCH_RESULT_OVERHEAD = 135;
// Largest envelope that a one-envelope FetchResult can hand back in one frame;
// a larger one could be delivered but never fetched.
inline constexpr std::uint64_t MAX_FETCHABLE_ENVELOPE_BYTES =
    MAX_FRAME_PLAINTEXT - FETCH_RESULT_OVERHEAD;

using Id16 = std::array<std::uint8_t, 16>;

// One fetched envelope whose id and sender key have their proper lengths.
struct InboxEnvelope {
  Id16 id{};
  Key32 from{};
  Bytes envelope;
  std::uint64_t created_at = 0;
  bool operator==(const InboxEnvelope&) const = default;
};

struct InboxPage {
  std::vector<InboxEnvelope> envelopes;
  bool has_more = false;
};

class RelayClient {
 public:
  RelayClient(asio::ip::tcp::endpoint relay_addr, const Key32& relay_static_pk, const KeyPair& own,
              std::chrono::steady_clock::duration timeout = RELAY_REQUEST_TIMEOUT)
      : relay_addr_(relay_addr), relay_static_pk_(relay_static_pk), own_(own), timeout_(timeout) {}

  // One exchange; the decoded reply of whatever kind.
  asio::awaitable<RelayResult<RelayMessage>> request(RelayMessage message) const;

  // Up to `limit` envelopes of this device's mailbox, in the relay's order.
  asio::awaitable<RelayResult<InboxPage>> fetch(std::uint32_t limit) const;
  // Asks the relay to delete these envelopes; returns how many it deleted.
  asio::awaitable<RelayResult<std::uint32_t>> ack(std::vector<Id16> ids) const;
  // Stores the envelope in the mailbox of `to`; returns the relay's id for it.
  asio::awaitable<RelayResult<Id16>> deliver(Key32 to, Bytes envelope) const;

 private:
  asio::ip::tcp::endpoint relay_addr_;
  Key32 relay_static_pk_;
  KeyPair own_;
  std::chrono::steady_clock::duration timeout_;
};

// The 16 bytes, or Internal "{label} must be 16 bytes (got {n})".
RelayResult<Id16> id16_from_bytes(std::string_view label, std::span<const std::uint8_t> bytes);

}  // namespace uvo
