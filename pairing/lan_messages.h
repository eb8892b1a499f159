// The messages of a direct device-to-device link on the LAN (`UvoMessage`), their
// CBOR form, and how one message is sent and received over a Noise link, as
// fragments (pairing/lan_fragments.h).
//
// Encoded form: a definite-length map whose first entry is "type" with the
// variant's tag, then the fields in declaration order under their names. The
// decoder also takes what other peers write: "type" anywhere in the map, the
// array form, field positions as keys, byte strings for texts and so on (see
// cbor_record.h).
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

#include "base/bytes.h"
#include "base/cbor_debug.h"
#include "base/cbor_writer.h"
#include "base/result.h"
#include "pairing/lan_fragments.h"
#include "pairing/noise_deadline.h"
#include "pairing/pairing_error.h"

namespace uvo {

class NoiseStream;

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

  // The message's bytes, with the large byte strings left in this message,
  // which must outlive the encoding unchanged.
  cbor::SplicedEncoding encode_spliced() const;
  // The message at the start of `bytes` (what follows is ignored), or the
  // decoder's description of why there is none.
  static Result<UvoMessage> decode(std::span<const std::uint8_t> bytes);
  // Writes the debug form, one line: Ping, Identity { name: "a", device: "b" }, ...
  void debug(cbor::DebugText& out) const;
  // The debug form as an error text quotes it: cut to 256 characters and "…"
  // (shorten_quoted), and only built as far as that keeps.
  std::string fmt_debug_short() const;

  bool operator==(const UvoMessage&) const = default;

 private:
  Variant value_;
};

// Encodes and sends one message as fragments. TooLarge sends nothing; a frame
// error is returned as the link gives it, fragments already sent stay sent.
// The message's bytes go into the frames without a copy of the whole; it must
// stay unchanged until the send is done.
asio::awaitable<PairingResult<void>> send_message(NoiseStream& stream, const UvoMessage& message,
                                                  Deadline deadline = {});

// Receives the fragments of one message and decodes it: frame errors as the
// link gives them, the Reassembler's errors, or Cbor "decode: {}". The
// fragments are collected in the stream's message buffer, which the next
// message on the link reuses.
asio::awaitable<PairingResult<UvoMessage>> recv_message(NoiseStream& stream,
                                                        Deadline deadline = {});

}  // namespace uvo
