// The messages of a direct device-to-device link on the LAN (`UvoMessage`), their
// CBOR form, and how one message travels as fragments in the transport frames
// of a Noise link.
//
// Encoded form: a definite-length map whose first entry is "type" with the
// variant's tag, then the fields in declaration order under their names. The
// decoder also takes what other peers write: "type" anywhere in the map, the
// array form, field positions as keys, byte strings for texts and so on (see
// cbor_record.h).
//
// Fragment (the plaintext of one transport frame): total_len (u32 big-endian),
// fragment_index (u32 big-endian, from 0), then up to 65,511 bytes of the
// encoded message. A message holds at most 1,052,672 bytes, so 17 fragments.
//
// Everything but send_message/recv_message is pure. Those two run in the calling
// task and hold the NoiseStream for a whole message; a failure leaves the link
// unusable, so the caller drops it.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/cbor.h"
#include "base/result.h"
#include "pairing/noise_deadline.h"
#include "pairing/pairing_error.h"

namespace uvo {

class NoiseStream;

inline constexpr std::size_t kMaxLanMessage = 1'052'672;
inline constexpr std::size_t kFragmentHeader = 8;
inline constexpr std::size_t kMaxFragmentChunk = 65'511;

struct VaultTransfer {
  std::string filename;
  Bytes vault_bytes;
  std::optional<std::string> note;
  std::uint64_t timestamp = 0;  // Unix milliseconds
  bool operator==(const VaultTransfer&) const = default;
};

struct Identity {
  std::string name;
  std::string device;
  bool operator==(const Identity&) const = default;
};

struct Ping {
  bool operator==(const Ping&) const = default;
};

struct Pong {
  bool operator==(const Pong&) const = default;
};

class UvoMessage {
 public:
  using Variant = std::variant<VaultTransfer, Identity, Ping, Pong>;

  UvoMessage(VaultTransfer m) : value_(std::move(m)) {}
  UvoMessage(Identity m) : value_(std::move(m)) {}
  UvoMessage(Ping m) : value_(m) {}
  UvoMessage(Pong m) : value_(m) {}

  const Variant& value() const { return value_; }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value_);
  }

  Bytes encode() const;
  // The same bytes with the large byte strings left in this message, which
  // must outlive the encoding unchanged.
  cbor::SplicedEncoding encode_spliced() const;
  // The message at the start of `bytes` (what follows is ignored), or the
  // decoder's description of why there is none.
  static Result<UvoMessage> decode(std::span<const std::uint8_t> bytes);
  // One line: Ping, Identity { name: "a", device: "b" }, ...
  std::string fmt_debug() const;
  // fmt_debug() as an error text quotes it: cut to 256 characters and "…"
  // (shorten_quoted), and only built as far as that keeps.
  std::string fmt_debug_short() const;

  bool operator==(const UvoMessage&) const = default;

 private:
  Variant value_;
};

// The fragments of an encoded message, in sending order; TooLarge (size,
// 1,052,672) for a longer encoding.
PairingResult<std::vector<Bytes>> fragment_message(std::span<const std::uint8_t> encoded);

// Collects the fragments of one message, checking each as it arrives.
class Reassembler {
 public:
  // Takes the next frame; true once the message is complete. Decrypt with the
  // fragment texts, or TooLarge for an announced total beyond the limit.
  PairingResult<bool> feed(std::span<const std::uint8_t> frame);
  // The collected bytes, once complete.
  Bytes take() { return std::move(buffer_); }

 private:
  bool started_ = false;
  std::uint32_t total_len_ = 0;
  std::uint64_t expected_index_ = 0;
  Bytes buffer_;
};

// Encodes and sends one message as fragments. TooLarge sends nothing; a frame
// error is returned as the link gives it, fragments already sent stay sent.
// The message's bytes go into the frames without a copy of the whole; it must
// stay unchanged until the send is done.
asio::awaitable<PairingResult<void>> send_message(NoiseStream& stream, const UvoMessage& message,
                                                  Deadline deadline = {});

// Receives the fragments of one message and decodes it: frame errors as the
// link gives them, the Reassembler's errors, or Cbor "decode: {}".
asio::awaitable<PairingResult<UvoMessage>> recv_message(NoiseStream& stream,
                                                        Deadline deadline = {});

}  // namespace uvo
