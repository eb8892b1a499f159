// One description of each record and tagged union, shared by the LAN
// messages, the pairing invite and the relay protocol: a field table that
// drives the encoder, the lenient decoder and the debug form, so the three
// cannot drift. This header reads and writes whole records; its parts are
//   cbor_rules.h         the leniencies a format grants (`Rules`)
//   cbor_failures.h      the failure texts
//   cbor_value_readers.h the values of fields: text, bytes, integers, booleans
//   cbor_sequence.h      arrays, and the elements of list fields
//   cbor_field.h         the fields of a table and their factories
//   cbor_key.h, cbor_body.h  a record's keys and body, read field by field
//   cbor_checked_read.h  outside bytes checked whole before they are read
//   cbor_record_debug.h  the debug form (on base/cbor_debug.h)
//   cbor_tagged_union.h  tagged unions over std::variant.
//
// Writing is fixed: a definite-length map of every field in table order, under
// its name (a union's "type" entry first), every head in its shortest form.
//
// Reading is lenient. Peers built on other CBOR libraries write these records in
// several shapes; the reader takes them all and fails with the texts those
// peers' users know (cbor_failures.h). A record is read from
//   - a map, entries in any order; a key is the field's name (text or byte
//     string) or, with `Rules::position_keys`, its position as an unsigned
//     integer. Keys that name no field are skipped with their values; a key of
//     another kind fails. A field given twice fails.
//   - with `Rules::array_form`, an array of all field values in declaration
//     order (optional fields included); a short or long array fails with the
//     invalid-length text.
// A tagged union carries its variant's tag under the key "type" anywhere in the
// map, or as the first element of the array form; the rest of the item is the
// variant's `Body`.
//
// Records are read straight from the bytes: the whole item is first checked
// (cbor::check_item), so that a malformed item fails with the same text and
// offset whatever its fields; then each field is decoded into its target as
// it is met, and an entry to skip is passed over without being built. Memory
// thus follows what the record keeps: an array of integers becomes bytes at
// one byte each.
//
// Declaring a record and a union (results own their data):
//
//   struct Envelope { Bytes id; std::uint64_t created_at = 0; };
//   const cbor::Field<Envelope> kEnvelopeFields[] = {
//       cbor::bytes_field(&Envelope::id, "id"),
//       cbor::uint_field(&Envelope::created_at, "created_at", UINT64_MAX, "u64"),
//   };
//   const cbor::RecordShape kEnvelope{"struct WireEnvelope", cbor::kMessageRules};
//   cbor::write_record(envelope, writer, kEnvelopeFields);
//   Result<Envelope> e = cbor::decode_record<Envelope>(bytes, kEnvelope, kEnvelopeFields);
//
//   using Thing = std::variant<Envelope, Ping>;
//   constexpr cbor::TaggedUnion<Thing> kThing{
//       "internally tagged enum Thing", cbor::kMessageRules,
//       {"envelope-v1", "struct variant Thing::Envelope", kEnvelopeFields},
//       {"ping-v1", "unit variant Thing::Ping"}};
//   kThing.write(thing, writer);
//   Result<Thing> t = kThing.decode(bytes);
//   kThing.debug(thing, text);  // Envelope { id: [1, 2], created_at: 5 }
//
// Errors are the bare texts of cbor_failures.h (std::string); callers add
// their own context. Everything here is pure; use it from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/cbor_body.h"
#include "base/cbor_checked_read.h"
#include "base/cbor_cursor.h"
#include "base/cbor_debug.h"
#include "base/cbor_failures.h"
#include "base/cbor_field.h"
#include "base/cbor_record_debug.h"
#include "base/cbor_rules.h"
#include "base/cbor_sequence.h"
#include "base/cbor_value_readers.h"
#include "base/cbor_writer.h"
#include "base/result.h"

namespace uvo::cbor {

// A record from a map or (per rules) an array, at the cursor; anything else
// fails with "invalid type: {}, expected {shape.expecting}".
template <class T>
Result<T> read_record(Cursor& c, const RecordShape& shape, std::span<const Field<T>> fields) {
  auto body = detail::record_body(c, shape);
  if (!body)
    return body.failure();
  auto record = read_body<T>(*body, shape, fields);
  if (record)
    c = body->at;
  return record;
}

// The record that the first item of `bytes` holds; what follows is ignored.
template <class T>
Result<T> decode_record(std::span<const std::uint8_t> bytes, const RecordShape& shape,
                        std::span<const Field<T>> fields) {
  return detail::checked_read(bytes, [&](Cursor& c) { return read_record<T>(c, shape, fields); });
}

// The fields' names and values, in table order, without the map head.
template <class T>
void write_fields(const T& record, Writer& w, std::span<const Field<T>> fields) {
  for (const Field<T>& field : fields) {
    w.text(field.name);
    field.write(record, w);
  }
}

// A definite-length map of every field, in table order.
template <class T>
void write_record(const T& record, Writer& w, std::span<const Field<T>> fields) {
  w.map(fields.size());
  write_fields(record, w, fields);
}

// Elements that are records of this table.
template <class T>
Element<T> record_element(const RecordShape& shape, std::span<const Field<T>> fields) {
  return {[shape, fields](Cursor& c, const Rules&) { return read_record<T>(c, shape, fields); },
          [fields](const T& record, Writer& w) { write_record(record, w, fields); },
          [name = detail::short_name(shape.expecting), fields](const T& record, DebugText& out) {
            debug_record(name, record, out, fields);
          }};
}

}  // namespace uvo::cbor
