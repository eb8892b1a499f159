/*
 * Helpers for reading a record's body from a cursor over CBOR. record_body opens the record's map,
 * or its array where the rules allow one, into a Body. read_body in cbor_body.h then walks that
 * Body and uses is_type_key to skip a union's "type" entries, field_for_key to turn each key into
 * a field index or a key to skip, and too_short and too_long to word length failures.
 */
#include "base/cbor_body.h"

#include "base/cbor_value_readers.h"

namespace uvo::cbor::detail {
namespace {

std::string elements_text(std::size_t n, std::string_view tail) {
  // One field gives "1 element"; three with the tail " in sequence" give "3 elements in sequence".
  return std::to_string(n) + (n == 1 ? " element" : " elements") + std::string(tail);
}

}  // namespace

bool is_type_key(const Key& key, const Rules& rules) {
  // Under short_keys an indefinite-length "type" key is not taken for the union's type entry.
  return is_string(key.item.head) && key.text() == kTypeKey && !refused_tag(key.item, rules) &&
         !(rules.short_keys && key.item.head.indefinite());
}

Result<std::optional<std::size_t>> field_for_key(const Key& key,
                                                 std::span<const std::string_view> names,
                                                 const Rules& rules) {
  constexpr std::string_view kExpected = "field identifier";
  if (refused_tag(key.item, rules))
    return fail(invalid_type_text("tag", kExpected));
  const Head& h = key.item.head;
  bool too_long = h.indefinite() || key.text().size() > kScratchSize;
  // Under short_keys, a string key that is indefinite or longer than kScratchSize matches no name
  // and is not skipped; it falls through to the type failure at the end.
  if (is_string(h) && !(rules.short_keys && too_long)) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (key.text() == names[i])
        return std::optional<std::size_t>(i);
    }
    return std::optional<std::size_t>();
  }
  // With position_keys an unsigned key is a field index: key 1 names the second field, and one
  // beyond the table is skipped.
  if (h.major == Major::Unsigned && rules.position_keys) {
    if (h.argument < names.size())
      return std::optional<std::size_t>(h.argument);
    return std::optional<std::size_t>();
  }
  return fail(invalid_type_text(describe_key(key), kExpected));
}

Result<Body> record_body(Cursor& c, const RecordShape& shape) {
  auto item = open_item(c, shape.rules, shape.expecting);
  if (!item)
    return item.failure();
  const Head& h = item->head;
  bool array_form = h.major == Major::Array && shape.rules.array_form;
  if (h.major != Major::Map && !array_form)
    return fail(wrong_type(c, *item, shape.expecting));
  // Body holds its own copy of the cursor, positioned just after the head.
  Body body{array_form, c, Sequence(h), 0, false};
  if (array_form) {
    // The element count is taken up front so that read_body can compare it with the number of
    // fields.
    auto size = body.rest.count_left(c);
    if (!size)
      return size.failure();
    body.size = *size;
  }
  return body;
}

std::string too_short(const RecordShape& shape, std::size_t found, std::size_t fields) {
  return invalid_length(found, std::string(shape.expecting) + " with " + elements_text(fields, ""));
}

std::string too_long(std::size_t found, std::size_t fields) {
  return invalid_length(found, elements_text(fields, " in sequence"));
}

}  // namespace uvo::cbor::detail
