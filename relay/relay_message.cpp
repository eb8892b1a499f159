/*
 * Encodes and decodes RelayMessage as CBOR through one tagged-union table, where each kind's row
 * pairs its tag with a field table. A row's position must match both the Body variant and the Kind
 * enum. Encoding writes the Body through that table into a caller's buffer, and decoding reads one
 * item under the shared rules and wraps the resulting Body. The kind_name and tag lookups index
 * the same table by the Kind's value.
 */
#include "relay/relay_message.h"

#include <type_traits>

#include "base/cbor_cursor.h"
#include "base/cbor_record.h"
#include "base/cbor_tagged_union.h"
#include "base/cbor_writer.h"

namespace uvo {
namespace {

using M = RelayMessage;

// Tags in front of any value are skipped; keys and the tag value must fit the
// decoder's 4,096-byte scratch buffer.
constexpr cbor::Rules kRules = [] {
  cbor::Rules rules;
  rules.skip_tags = true;
  rules.short_keys = true;
  return rules;
}();

// Reads one unsigned integer and narrows it; read_uint rejects anything above 255, so the cast
// never truncates.
Result<std::uint8_t> read_id_byte(cbor::Cursor& c, const cbor::Rules& rules) {
  auto byte = cbor::read_uint(c, 255, "u8", rules);
  if (!byte)
    return byte.failure();
  return static_cast<std::uint8_t>(*byte);
}

// Ids travel as arrays of byte values, never as byte strings.
Result<Bytes> read_id_array(cbor::Cursor& c, const cbor::Rules& rules) {
  return cbor::read_list<std::uint8_t>(c, rules, read_id_byte);
}

// Writes the array head with the id's length, then each byte as its own integer; for example id
// {0x05, 0xC8} becomes 0x82 0x05 0x18 0xC8, since CBOR needs a second byte for values of 24 and
// up.
void write_id_array(const Bytes& id, cbor::Writer& w) {
  w.array(id.size());
  for (std::uint8_t byte : id)
    w.uint(byte);
}

// Debug output shows the id as bytes, even though it travels as an array.
void debug_id_array(const Bytes& id, cbor::DebugText& out) {
  out.bytes(id);
}

// Encoding writes the WireEnvelope fields in the order they are listed here.
const cbor::Field<WireEnvelope> kEnvelopeFields[] = {
    cbor::bytes_field(&WireEnvelope::id, "id"),
    cbor::bytes_field(&WireEnvelope::from, "from"),
    cbor::bytes_field(&WireEnvelope::envelope, "envelope"),
    cbor::uint_field(&WireEnvelope::created_at, "created_at", UINT64_MAX, "u64"),
};
const cbor::RecordShape kEnvelopeShape{"struct WireEnvelope", kRules};

const cbor::Field<M::Deliver> kDeliver[] = {
    cbor::bytes_field(&M::Deliver::to, "to"),
    cbor::bytes_field(&M::Deliver::envelope, "envelope"),
};
const cbor::Field<M::DeliverResult> kDeliverResult[] = {
    cbor::bytes_field(&M::DeliverResult::id, "id"),
};
// A limit above UINT32_MAX is rejected on decode, so storing it in the 32-bit field never
// truncates.
const cbor::Field<M::Fetch> kFetch[] = {
    cbor::uint_field(&M::Fetch::limit, "limit", UINT32_MAX, "u32"),
};
const cbor::Field<M::FetchResult> kFetchResult[] = {
    cbor::list_field(&M::FetchResult::envelopes, "envelopes",
                     cbor::record_element<WireEnvelope>(kEnvelopeShape, kEnvelopeFields)),
    cbor::bool_field(&M::FetchResult::has_more, "has_more"),
};
// Ack ids use the custom element, so each id is read and written as an array of byte values rather
// than as a byte string like the other id fields.
const cbor::Field<M::Ack> kAck[] = {
    cbor::list_field(&M::Ack::ids, "ids",
                     cbor::Element<Bytes>{read_id_array, write_id_array, debug_id_array}),
};
const cbor::Field<M::AckResult> kAckResult[] = {
    cbor::uint_field(&M::AckResult::deleted, "deleted", UINT32_MAX, "u32"),
};
const cbor::Field<M::Error> kError[] = {
    cbor::text_field(&M::Error::code, "code"),
    cbor::text_field(&M::Error::msg, "msg"),
};
const cbor::Field<M::Hello> kHello[] = {
    cbor::text_field(&M::Hello::version, "version"),
    cbor::uint_field(&M::Hello::max_envelope_bytes, "max_envelope_bytes", UINT32_MAX, "u32"),
};
const cbor::Field<M::LinkAttachAck> kLinkAttachAck[] = {
    cbor::text_field(&M::LinkAttachAck::version, "version"),
    cbor::uint_field(&M::LinkAttachAck::max_payload_bytes, "max_payload_bytes", UINT32_MAX, "u32"),
};
const cbor::Field<M::LinkTunnel> kLinkTunnel[] = {
    cbor::bytes_field(&M::LinkTunnel::to, "to"),
    cbor::bytes_field(&M::LinkTunnel::payload, "payload"),
};
const cbor::Field<M::LinkInbound> kLinkInbound[] = {
    cbor::bytes_field(&M::LinkInbound::from, "from"),
    cbor::bytes_field(&M::LinkInbound::payload, "payload"),
};
const cbor::Field<M::LinkUnreachable> kLinkUnreachable[] = {
    cbor::bytes_field(&M::LinkUnreachable::to, "to"),
};

// One row per kind. The kind names are the last part of each row's name.
constexpr cbor::TaggedUnion<M::Body> kRelayMessage{
    "internally tagged enum RelayMessage",
    kRules,
    {"deliver-v1", "struct variant RelayMessage::Deliver", kDeliver},
    {"deliver-result-v1", "struct variant RelayMessage::DeliverResult", kDeliverResult},
    {"fetch-v1", "struct variant RelayMessage::Fetch", kFetch},
    {"fetch-result-v1", "struct variant RelayMessage::FetchResult", kFetchResult},
    {"ack-v1", "struct variant RelayMessage::Ack", kAck},
    {"ack-result-v1", "struct variant RelayMessage::AckResult", kAckResult},
    {"error-v1", "struct variant RelayMessage::Error", kError},
    {"hello-v1", "struct variant RelayMessage::Hello", kHello},
    {"link-attach-v1", "unit variant RelayMessage::LinkAttach"},
    {"link-attach-ack-v1", "struct variant RelayMessage::LinkAttachAck", kLinkAttachAck},
    {"link-tunnel-v1", "struct variant RelayMessage::LinkTunnel", kLinkTunnel},
    {"link-inbound-v1", "struct variant RelayMessage::LinkInbound", kLinkInbound},
    {"link-unreachable-v1", "struct variant RelayMessage::LinkUnreachable", kLinkUnreachable},
};

// Kind lists the kinds in the order of the variant, whose order the table's
// rows must follow to compile.
template <M::Kind K, class T>
constexpr bool kind_is =
    std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(K), M::Body>, T>;
// Fails the build if a variant alternative is added without raising kind_count.
static_assert(std::variant_size_v<M::Body> == M::kind_count);
// Each check confirms that the Body alternative at a Kind's numeric value is the struct of that
// name, so casting between Kind and body.index() stays correct.
static_assert(kind_is<M::Kind::Deliver, M::Deliver> &&
              kind_is<M::Kind::DeliverResult, M::DeliverResult> &&
              kind_is<M::Kind::Fetch, M::Fetch> && kind_is<M::Kind::FetchResult, M::FetchResult> &&
              kind_is<M::Kind::Ack, M::Ack> && kind_is<M::Kind::AckResult, M::AckResult> &&
              kind_is<M::Kind::Error, M::Error> && kind_is<M::Kind::Hello, M::Hello> &&
              kind_is<M::Kind::LinkAttach, M::LinkAttach> &&
              kind_is<M::Kind::LinkAttachAck, M::LinkAttachAck> &&
              kind_is<M::Kind::LinkTunnel, M::LinkTunnel> &&
              kind_is<M::Kind::LinkInbound, M::LinkInbound> &&
              kind_is<M::Kind::LinkUnreachable, M::LinkUnreachable>);

}  // namespace

std::string_view RelayMessage::kind_name(Kind kind) {
  // The table's rows are in Kind order, so the Kind's value indexes its row; Kind::Fetch, value 2,
  // gives the third row.
  return kRelayMessage.names().at(static_cast<std::size_t>(kind));
}

std::string_view RelayMessage::tag(Kind kind) {
  return kRelayMessage.tags().at(static_cast<std::size_t>(kind));
}

void encode_relay_message(const RelayMessage& message, Bytes& out) {
  cbor::Writer writer(out);
  // Appends after whatever out already holds; nothing is cleared.
  kRelayMessage.write(message.body, writer);
}

Result<RelayMessage> decode_relay_message(std::span<const std::uint8_t> bytes) {
  // A decode failure is passed on unchanged, with the table's own error text.
  auto body = kRelayMessage.decode(bytes);
  if (!body)
    return body.failure();
  return RelayMessage(std::move(*body));
}

}  // namespace uvo
