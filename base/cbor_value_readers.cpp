/*
 * Reads single field values at the cursor. Each public reader takes the item's head through
 * c.item() or open_item, refuses a tag the rules do not allow, then branches on the major type.
 * Strings come out whole through whole_string, which appends every slice that the cursor's
 * read_string passes to its callback. Integers are checked against a maximum that the caller
 * gives. Bytes may also come from a text or from an array of small integers, as the rules permit.
 * Failures tell a wrong type apart from a right type with a bad value.
 */
#include "base/cbor_value_readers.h"

#include <algorithm>

#include "base/cbor_failures.h"
#include "base/cbor_sequence.h"
#include "base/utf8.h"

namespace uvo::cbor {

using detail::invalid_type_text;
using detail::invalid_value_text;
using detail::open_item;
using detail::refused_tag;
using detail::wrong_type;

namespace {

bool is_simple(const Head& h, std::uint8_t info) {
  return h.major == Major::Simple && h.info == info;
}

// The whole bytes of the string whose head was just read.
template <class Out>
Result<Out> whole_string(Cursor& c, const Head& h) {
  Out out;
  // Every slice the callback receives is appended in turn, so out ends holding the string's bytes
  // in order.
  auto read = c.read_string(h, [&](const Head&, std::string_view bytes) -> Result<void> {
    // As the output's own element type, so that the bytes go in one copy
    // rather than one converted char at a time.
    const auto* first = reinterpret_cast<const typename Out::value_type*>(bytes.data());
    out.insert(out.end(), first, first + bytes.size());
    return {};
  });
  if (!read)
    return read.failure();
  return out;
}

Result<std::uint64_t> uint_of(Cursor& c, const Item& item, std::uint64_t max,
                              std::string_view expected, const Rules& rules) {
  if (refused_tag(item, rules))
    return fail(invalid_type_text("tag", expected));
  const Head& h = item.head;
  // The argument itself is the value. For example, with max 255 an argument of 200 is returned,
  // while 300 falls to the value failure below.
  if (h.major == Major::Unsigned && h.argument <= max)
    return h.argument;
  // A number that is too large, or a negative number, has the right kind but a bad value, so it
  // fails as an invalid value described from its head rather than as a wrong type.
  if (h.major == Major::Unsigned || h.major == Major::Negative) {
    return fail(invalid_value_text(detail::describe_untagged(h, {}), expected));
  }
  return fail(wrong_type(c, item, expected));
}

Result<std::string> text_of(Cursor& c, const Item& item, const Rules& rules) {
  constexpr std::string_view kExpected = "a string";
  if (refused_tag(item, rules))
    return fail(invalid_type_text("tag", kExpected));
  const Head& h = item.head;
  if (h.major == Major::Text)
    return whole_string<std::string>(c, h);
  // A byte string counts as text only when the rules enable text_from_bytes and its bytes are
  // valid UTF-8. The failure names "tag" for a tagged item, else "byte array".
  if (h.major == Major::Bytes && rules.text_from_bytes) {
    auto text = whole_string<std::string>(c, h);
    // A failed read leaves its failure in text, which is returned unchanged below.
    if (text && !is_utf8(*text))
      return fail(invalid_value_text(item.tagged ? "tag" : "byte array", kExpected));
    return text;
  }
  return fail(wrong_type(c, item, kExpected));
}

}  // namespace

Result<std::string> read_text(Cursor& c, const Rules& rules) {
  auto item = c.item();
  if (!item)
    return item.failure();
  return text_of(c, *item, rules);
}

Result<Bytes> read_bytes(Cursor& c, const Rules& rules) {
  constexpr std::string_view kExpected = "byte array";
  auto item = open_item(c, rules, kExpected);
  if (!item)
    return item.failure();
  const Head& h = item->head;
  // A text is taken as its raw bytes only when the rules enable bytes_from_text.
  if (h.major == Major::Bytes || (h.major == Major::Text && rules.bytes_from_text))
    return whole_string<Bytes>(c, h);
  if (h.major != Major::Array)
    return fail(wrong_type(c, *item, kExpected));
  // One byte per integer, however many bytes the integer took.
  Sequence elements(h);
  Bytes out;
  if (auto count = elements.known_left())
    out.reserve(std::min<std::uint64_t>(*count, c.left()));
  while (elements.next(c)) {
    // Each element must be an unsigned integer from 0 to 255, reported as "u8". Tags on an element
    // follow the same rules.
    auto byte = read_uint(c, 255, "u8", rules);
    if (!byte)
      return byte.failure();
    out.push_back(static_cast<std::uint8_t>(*byte));
  }
  return out;
}

Result<std::uint64_t> read_uint(Cursor& c, std::uint64_t max, std::string_view expected,
                                const Rules& rules) {
  auto item = c.item();
  if (!item)
    return item.failure();
  return uint_of(c, *item, max, expected, rules);
}

Result<bool> read_bool(Cursor& c, const Rules& rules) {
  constexpr std::string_view kExpected = "a boolean";
  auto item = open_item(c, rules, kExpected);
  if (!item)
    return item.failure();
  // Simple value 20 is false and 21 is true; any other item fails as not a boolean.
  if (is_simple(item->head, 20) || is_simple(item->head, 21))
    return item->head.info == 21;
  return fail(wrong_type(c, *item, kExpected));
}

Result<std::optional<std::string>> read_nullable_text(Cursor& c, const Rules& rules) {
  auto item = c.item();
  if (!item)
    return item.failure();
  // Simple values 22 and 23 give none, unless the item carries a tag the rules refuse. That case
  // falls through to text_of, which reports the tag.
  if (!refused_tag(*item, rules) && (is_simple(item->head, 22) || is_simple(item->head, 23))) {
    return std::optional<std::string>();
  }
  auto text = text_of(c, *item, rules);
  if (!text)
    return text.failure();
  return std::optional<std::string>(std::move(*text));
}

namespace detail {

Result<Item> open_item(Cursor& c, const Rules& rules, std::string_view expected) {
  auto item = c.item();
  if (!item)
    return item.failure();
  if (refused_tag(*item, rules))
    return fail(invalid_type_text("tag", expected));
  return item;
}

}  // namespace detail

}  // namespace uvo::cbor
