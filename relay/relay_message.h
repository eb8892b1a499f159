// RelayMessage: everything that passes between the relay client and the relay,
// a tagged union of 13 kinds, each sent as one CBOR item in one Noise frame.
// The codec is a pure transformation: no state, no I/O. It checks no lengths;
// the client checks the ones it relies on.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"

namespace uvo {

// One envelope held by the relay, as a FetchResult carries it.
struct WireEnvelope {
  Bytes id;
  Bytes from;
  Bytes envelope;
  std::uint64_t created_at = 0;
  bool operator==(const WireEnvelope&) const = default;
};

struct RelayMessage {
  // In the order of Body; relay_message.cpp checks it at compile time.
  enum class Kind {
    Deliver,
    DeliverResult,
    Fetch,
    FetchResult,
    Ack,
    AckResult,
    Error,
    Hello,
    LinkAttach,
    LinkAttachAck,
    LinkTunnel,
    LinkInbound,
    LinkUnreachable,
  };
  static constexpr std::size_t kind_count = 13;

  struct Deliver {
    Bytes to;
    Bytes envelope;
    bool operator==(const Deliver&) const = default;
  };
  struct DeliverResult {
    Bytes id;
    bool operator==(const DeliverResult&) const = default;
  };
  struct Fetch {
    std::uint32_t limit = 0;
    bool operator==(const Fetch&) const = default;
  };
  struct FetchResult {
    std::vector<WireEnvelope> envelopes;
    bool has_more = false;
    bool operator==(const FetchResult&) const = default;
  };
  struct Ack {
    std::vector<Bytes> ids;
    bool operator==(const Ack&) const = default;
  };
  struct AckResult {
    std::uint32_t deleted = 0;
    bool operator==(const AckResult&) const = default;
  };
  struct Error {
    std::string code;
    std::string msg;
    bool operator==(const Error&) const = default;
  };
  struct Hello {
    std::string version;
    std::uint32_t max_envelope_bytes = 0;
    bool operator==(const Hello&) const = default;
  };
  struct LinkAttach {
    bool operator==(const LinkAttach&) const = default;
  };
  struct LinkAttachAck {
    std::string version;
    std::uint32_t max_payload_bytes = 0;
    bool operator==(const LinkAttachAck&) const = default;
  };
  struct LinkTunnel {
    Bytes to;
    Bytes payload;
    bool operator==(const LinkTunnel&) const = default;
  };
  struct LinkInbound {
    Bytes from;
    Bytes payload;
    bool operator==(const LinkInbound&) const = default;
  };
  struct LinkUnreachable {
    Bytes to;
    bool operator==(const LinkUnreachable&) const = default;
  };

  // Alternatives in the order of Kind.
  using Body =
      std::variant<Deliver, DeliverResult, Fetch, FetchResult, Ack, AckResult, Error, Hello,
                   LinkAttach, LinkAttachAck, LinkTunnel, LinkInbound, LinkUnreachable>;
  Body body;

  template <class T>
  RelayMessage(T value) : body(std::move(value)) {}

  Kind kind() const { return static_cast<Kind>(body.index()); }
  // "Deliver", "DeliverResult", ... "LinkUnreachable".
  static std::string_view kind_name(Kind kind);
  // "deliver-v1", "deliver-result-v1", ... the value of the "type" entry.
  static std::string_view tag(Kind kind);

  template <class T>
  const T* get() const {
    return std::get_if<T>(&body);
  }

  bool operator==(const RelayMessage&) const = default;
};

// Appends the message's CBOR item: a definite map, "type" first, then the
// fields in declaration order, every head in its shortest form.
void encode_relay_message(const RelayMessage& message, Bytes& out);

// Reads one message from the start of the bytes; what follows the first item is
// ignored. The error text describes the fault.
Result<RelayMessage> decode_relay_message(std::span<const std::uint8_t> bytes);

}  // namespace uvo
