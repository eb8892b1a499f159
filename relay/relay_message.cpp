#include "relay_message.h"

#include <array>
#include <type_traits>
#include <utility>

#include "cbor.h"
#include "cbor_record.h"

namespace uvo {
namespace {

constexpr std::array<std::string_view, RelayMessage::kind_count> kKindNames = {
    "Deliver",    "DeliverResult", "Fetch",           "FetchResult", "Ack",
    "AckResult",  "Error",         "Hello",           "LinkAttach",  "LinkAttachAck",
    "LinkTunnel", "LinkInbound",   "LinkUnreachable",
};

constexpr std::array<std::string_view, RelayMessage::kind_count> kTags = {
    "deliver-v1",
    "deliver-result-v1",
    "fetch-v1",
    "fetch-result-v1",
    "ack-v1",
    "ack-result-v1",
    "error-v1",
    "hello-v1",
    "link-attach-v1",
    "link-attach-ack-v1",
    "link-tunnel-v1",
    "link-inbound-v1",
    "link-unreachable-v1",
};

// Writes the map head and the "type" entry; the fields follow.
void begin(cbor::Writer& w, RelayMessage::Kind kind, std::size_t fields) {
  w.map(fields + 1);
  w.text("type");
  w.text(RelayMessage::tag(kind));
}

void bytes_field(cbor::Writer& w, std::string_view name, const Bytes& value) {
  w.text(name);
  w.bytes(value);
}

void text_field(cbor::Writer& w, std::string_view name, const std::string& value) {
  w.text(name);
  w.text(value);
}

void uint_field(cbor::Writer& w, std::string_view name, std::uint64_t value) {
  w.text(name);
  w.uint(value);
}

void write_envelopes(cbor::Writer& w, const std::vector<WireEnvelope>& envelopes) {
  w.text("envelopes");
  w.array(envelopes.size());
  for (const WireEnvelope& e : envelopes) {
    w.map(4);
    bytes_field(w, "id", e.id);
    bytes_field(w, "from", e.from);
    bytes_field(w, "envelope", e.envelope);
    uint_field(w, "created_at", e.created_at);
  }
}

// Ids travel as arrays of byte values, not as byte strings.
void write_ids(cbor::Writer& w, const std::vector<Bytes>& ids) {
  w.text("ids");
  w.array(ids.size());
  for (const Bytes& id : ids) {
    w.array(id.size());
    for (std::uint8_t byte : id)
      w.uint(byte);
  }
}

struct FieldWriter {
  cbor::Writer& w;
  using M = RelayMessage;

  void operator()(const M::Deliver& m) {
    begin(w, M::Kind::Deliver, 2);
    bytes_field(w, "to", m.to);
    bytes_field(w, "envelope", m.envelope);
  }
  void operator()(const M::DeliverResult& m) {
    begin(w, M::Kind::DeliverResult, 1);
    bytes_field(w, "id", m.id);
  }
  void operator()(const M::Fetch& m) {
    begin(w, M::Kind::Fetch, 1);
    uint_field(w, "limit", m.limit);
  }
  void operator()(const M::FetchResult& m) {
    begin(w, M::Kind::FetchResult, 2);
    write_envelopes(w, m.envelopes);
    w.text("has_more");
    w.boolean(m.has_more);
  }
  void operator()(const M::Ack& m) {
    begin(w, M::Kind::Ack, 1);
    write_ids(w, m.ids);
  }
  void operator()(const M::AckResult& m) {
    begin(w, M::Kind::AckResult, 1);
    uint_field(w, "deleted", m.deleted);
  }
  void operator()(const M::Error& m) {
    begin(w, M::Kind::Error, 2);
    text_field(w, "code", m.code);
    text_field(w, "msg", m.msg);
  }
  void operator()(const M::Hello& m) {
    begin(w, M::Kind::Hello, 2);
    text_field(w, "version", m.version);
    uint_field(w, "max_envelope_bytes", m.max_envelope_bytes);
  }
  void operator()(const M::LinkAttach&) { begin(w, M::Kind::LinkAttach, 0); }
  void operator()(const M::LinkAttachAck& m) {
    begin(w, M::Kind::LinkAttachAck, 2);
    text_field(w, "version", m.version);
    uint_field(w, "max_payload_bytes", m.max_payload_bytes);
  }
  void operator()(const M::LinkTunnel& m) {
    begin(w, M::Kind::LinkTunnel, 2);
    bytes_field(w, "to", m.to);
    bytes_field(w, "payload", m.payload);
  }
  void operator()(const M::LinkInbound& m) {
    begin(w, M::Kind::LinkInbound, 2);
    bytes_field(w, "from", m.from);
    bytes_field(w, "payload", m.payload);
  }
  void operator()(const M::LinkUnreachable& m) {
    begin(w, M::Kind::LinkUnreachable, 1);
    bytes_field(w, "to", m.to);
  }
};

// ---- Decoding ----

using M = RelayMessage;

// Tags in front of any value are skipped; keys and the tag value must fit the
// decoder's 4,096-byte scratch buffer.
constexpr cbor::Rules kRules = [] {
  cbor::Rules rules;
  rules.skip_tags = true;
  rules.short_keys = true;
  return rules;
}();

// An id: an array of byte values only, never a byte string.
Result<Bytes> read_id_array(const cbor::Value& v, const cbor::Rules& rules) {
  auto elements = cbor::read_sequence(v, rules);
  if (!elements)
    return elements.failure();
  Bytes id;
  id.reserve(elements->size());
  for (const cbor::Value& element : *elements) {
    auto byte = cbor::read_uint(element, 255, "u8", rules);
    if (!byte)
      return byte.failure();
    id.push_back(static_cast<std::uint8_t>(*byte));
  }
  return id;
}

const cbor::RecordShape kEnvelopeShape{"struct WireEnvelope", kRules};

std::span<const cbor::Field<WireEnvelope>> envelope_fields() {
  static const cbor::Field<WireEnvelope> fields[] = {
      cbor::bytes_field(&WireEnvelope::id, "id"),
      cbor::bytes_field(&WireEnvelope::from, "from"),
      cbor::bytes_field(&WireEnvelope::envelope, "envelope"),
      cbor::uint_field(&WireEnvelope::created_at, "created_at", UINT64_MAX, "u64"),
  };
  return fields;
}

template <class T>
struct Layout;

template <>
struct Layout<M::Deliver> {
  static std::span<const cbor::Field<M::Deliver>> fields() {
    static const cbor::Field<M::Deliver> f[] = {
        cbor::bytes_field(&M::Deliver::to, "to"),
        cbor::bytes_field(&M::Deliver::envelope, "envelope")};
    return f;
  }
};
template <>
struct Layout<M::DeliverResult> {
  static std::span<const cbor::Field<M::DeliverResult>> fields() {
    static const cbor::Field<M::DeliverResult> f[] = {
        cbor::bytes_field(&M::DeliverResult::id, "id")};
    return f;
  }
};
template <>
struct Layout<M::Fetch> {
  static std::span<const cbor::Field<M::Fetch>> fields() {
    static const cbor::Field<M::Fetch> f[] = {
        cbor::uint_field(&M::Fetch::limit, "limit", UINT32_MAX, "u32")};
    return f;
  }
};
template <>
struct Layout<M::FetchResult> {
  static std::span<const cbor::Field<M::FetchResult>> fields() {
    static const cbor::Field<M::FetchResult> f[] = {
        cbor::array_field(&M::FetchResult::envelopes, "envelopes",
                          cbor::record_reader(kEnvelopeShape, envelope_fields())),
        cbor::bool_field(&M::FetchResult::has_more, "has_more")};
    return f;
  }
};
template <>
struct Layout<M::Ack> {
  static std::span<const cbor::Field<M::Ack>> fields() {
    static const cbor::Field<M::Ack> f[] = {
        cbor::array_field(&M::Ack::ids, "ids", cbor::ElementReader<Bytes>(read_id_array))};
    return f;
  }
};
template <>
struct Layout<M::AckResult> {
  static std::span<const cbor::Field<M::AckResult>> fields() {
    static const cbor::Field<M::AckResult> f[] = {
        cbor::uint_field(&M::AckResult::deleted, "deleted", UINT32_MAX, "u32")};
    return f;
  }
};
template <>
struct Layout<M::Error> {
  static std::span<const cbor::Field<M::Error>> fields() {
    static const cbor::Field<M::Error> f[] = {cbor::text_field(&M::Error::code, "code"),
                                              cbor::text_field(&M::Error::msg, "msg")};
    return f;
  }
};
template <>
struct Layout<M::Hello> {
  static std::span<const cbor::Field<M::Hello>> fields() {
    static const cbor::Field<M::Hello> f[] = {
        cbor::text_field(&M::Hello::version, "version"),
        cbor::uint_field(&M::Hello::max_envelope_bytes, "max_envelope_bytes", UINT32_MAX, "u32")};
    return f;
  }
};
template <>
struct Layout<M::LinkAttachAck> {
  static std::span<const cbor::Field<M::LinkAttachAck>> fields() {
    static const cbor::Field<M::LinkAttachAck> f[] = {
        cbor::text_field(&M::LinkAttachAck::version, "version"),
        cbor::uint_field(&M::LinkAttachAck::max_payload_bytes, "max_payload_bytes", UINT32_MAX,
                         "u32")};
    return f;
  }
};
template <>
struct Layout<M::LinkTunnel> {
  static std::span<const cbor::Field<M::LinkTunnel>> fields() {
    static const cbor::Field<M::LinkTunnel> f[] = {
        cbor::bytes_field(&M::LinkTunnel::to, "to"),
        cbor::bytes_field(&M::LinkTunnel::payload, "payload")};
    return f;
  }
};
template <>
struct Layout<M::LinkInbound> {
  static std::span<const cbor::Field<M::LinkInbound>> fields() {
    static const cbor::Field<M::LinkInbound> f[] = {
        cbor::bytes_field(&M::LinkInbound::from, "from"),
        cbor::bytes_field(&M::LinkInbound::payload, "payload")};
    return f;
  }
};
template <>
struct Layout<M::LinkUnreachable> {
  static std::span<const cbor::Field<M::LinkUnreachable>> fields() {
    static const cbor::Field<M::LinkUnreachable> f[] = {
        cbor::bytes_field(&M::LinkUnreachable::to, "to")};
    return f;
  }
};

// How failures name each kind's record.
constexpr std::array<std::string_view, RelayMessage::kind_count> kVariantNames = {
    "struct variant RelayMessage::Deliver",
    "struct variant RelayMessage::DeliverResult",
    "struct variant RelayMessage::Fetch",
    "struct variant RelayMessage::FetchResult",
    "struct variant RelayMessage::Ack",
    "struct variant RelayMessage::AckResult",
    "struct variant RelayMessage::Error",
    "struct variant RelayMessage::Hello",
    "unit variant RelayMessage::LinkAttach",
    "struct variant RelayMessage::LinkAttachAck",
    "struct variant RelayMessage::LinkTunnel",
    "struct variant RelayMessage::LinkInbound",
    "struct variant RelayMessage::LinkUnreachable",
};

template <std::size_t I>
Result<RelayMessage> read_kind(const cbor::Body& body) {
  using T = std::variant_alternative_t<I, M::Body>;
  if constexpr (std::is_same_v<T, M::LinkAttach>) {
    if (auto unit = cbor::read_unit_body(body); !unit)
      return unit.failure();
    return RelayMessage(M::LinkAttach{});
  } else {
    const cbor::RecordShape shape{kVariantNames[I], kRules};
    auto value = cbor::read_body<T>(body, shape, Layout<T>::fields());
    if (!value)
      return value.failure();
    return RelayMessage(std::move(*value));
  }
}

template <std::size_t... I>
Result<RelayMessage> read_variant(std::size_t variant, const cbor::Body& body,
                                  std::index_sequence<I...>) {
  using Reader = Result<RelayMessage> (*)(const cbor::Body&);
  static constexpr Reader readers[] = {&read_kind<I>...};
  return readers[variant](body);
}

}  // namespace

std::string_view RelayMessage::kind_name(Kind kind) {
  return kKindNames.at(static_cast<std::size_t>(kind));
}

std::string_view RelayMessage::tag(Kind kind) {
  return kTags.at(static_cast<std::size_t>(kind));
}

void encode_relay_message(const RelayMessage& message, Bytes& out) {
  cbor::Writer writer(out);
  std::visit(FieldWriter{writer}, message.body);
}

}  // namespace uvo

namespace uvo {

Result<RelayMessage> decode_relay_message(std::span<const std::uint8_t> bytes) {
  auto item = cbor::decode(bytes);
  if (!item)
    return item.failure();
  const cbor::UnionShape shape{"internally tagged enum RelayMessage", kTags, kRules};
  auto tagged = cbor::read_tagged(*item, shape);
  if (!tagged)
    return tagged.failure();
  return read_variant(tagged->variant, tagged->body,
                      std::make_index_sequence<RelayMessage::kind_count>{});
}

}  // namespace uvo
