/*
 * Counts what is left of an array, opens an array to be read element by element, and gives the
 * Element for lists of texts.
 */
#include "base/cbor_sequence.h"

#include "base/cbor_failures.h"
#include "base/cbor_value_readers.h"

namespace uvo::cbor {

Result<std::size_t> Sequence::count_left(Cursor c) const {
  if (auto known = known_left())
    return static_cast<std::size_t>(*known);
  // Counting works on copies of the sequence and cursor, so walking an indefinite array leaves the
  // caller's position and remaining count unchanged.
  Sequence rest = *this;
  std::size_t count = 0;
  while (rest.next(c)) {
    if (auto skipped = c.skip_item(); !skipped)
      return skipped.failure();
    ++count;
  }
  return count;
}

Result<Sequence> read_sequence(Cursor& c, const Rules& rules) {
  constexpr std::string_view kExpected = "a sequence";
  auto item = detail::open_item(c, rules, kExpected);
  if (!item)
    return item.failure();
  if (item->head.major == Major::Array)
    return Sequence(item->head);
  return fail(detail::wrong_type(c, *item, kExpected));
}

// Texts are read with read_text, so the text_from_bytes rule applies to each element.
Element<std::string> text_element() {
  return {read_text, [](const std::string& text, Writer& w) { w.text(text); },
          [](const std::string& text, DebugText& out) { out.quoted(text); }};
}

}  // namespace uvo::cbor
