/*
 * Works out which variant a tagged union's CBOR item names, and returns the rest of the item as a
 * Body for that variant's own field reader. read_tagged opens the item. For a map, it walks every
 * entry: it counts and skips the entries that are not the type key, and resolves the type entry's
 * value through variant_of. For the array form, it takes the first element as the tag and the
 * elements after it as the body. variant_of turns a tag into the index of the matching entry in
 * the shape's tags, and read_unit_body checks the body of a variant that has no fields.
 */
#include "base/cbor_tagged_union.h"

#include "base/cbor_failures.h"
#include "base/cbor_key.h"
#include "base/cbor_value_readers.h"
#include "base/unknown_variant.h"
#include "base/utf8.h"

namespace uvo::cbor {

using detail::kTypeKey;
using detail::open_item;
using detail::wrong_type;

namespace {

// The variant a tag value names. Tags in front of it are always skipped.
Result<std::size_t> variant_of(Cursor& c, const UnionShape& shape) {
  auto item = c.item();
  if (!item)
    return item.failure();
  const Head& h = item->head;
  // The tag is accepted only as a definite-length text or byte string no longer than kScratchSize;
  // anything else fails as a wrong type naming "str or bytes".
  if (!detail::is_string(h) || h.indefinite() || h.argument > kScratchSize) {
    return fail(wrong_type(c, *item, "str or bytes"));
  }
  auto tag = c.peek_string(h);
  if (!tag)
    return tag.failure();
  // Moves the cursor past the tag's bytes, so that the next entry or element is read from after
  // the tag.
  c.advance(tag->size());
  for (std::size_t i = 0; i < shape.tags.size(); ++i) {
    if (*tag == shape.tags[i])
      return i;
  }
  // A tag that matches none of the shape's tags fails with its text, made into lossy UTF-8, and
  // the full list of known tags.
  return fail(unknown_variant(utf8_lossy(*tag), shape.tags));
}

}  // namespace

Result<Tagged> read_tagged(Cursor& c, const UnionShape& shape) {
  auto item = open_item(c, shape.rules, shape.expecting);
  if (!item)
    return item.failure();
  const Head& h = item->head;
  Tagged out;
  if (h.major == Major::Map) {
    out.body = Body{false, c, Sequence(h), 0, true};
    // The tag first, wherever it stands; the fields are read after it.
    Sequence entries(h);
    std::optional<std::size_t> variant;
    while (entries.next(c)) {
      auto key = detail::read_key(c);
      if (!key)
        return key.failure();
      if (!detail::is_type_key(*key, shape.rules)) {
        // The size counts only the non-type entries. For example, {"type": "A", "x": 1, "y": 2}
        // gives size 2. Their values are skipped here and read later from the body.
        ++out.body.size;
        if (auto skipped = c.skip_item(); !skipped)
          return skipped.failure();
        continue;
      }
      // A second type key fails as a duplicate, even when it names the same variant as the first.
      if (variant)
        return fail(duplicate_field(kTypeKey));
      auto found = variant_of(c, shape);
      if (!found)
        return found.failure();
      variant = *found;
    }
    if (!variant)
      return fail(missing_field(kTypeKey));
    out.variant = *variant;
    return out;
  }
  // An array is read as a union only when the rules allow the array form; otherwise it falls
  // through to the wrong-type failure below.
  if (h.major == Major::Array && shape.rules.array_form) {
    Sequence elements(h);
    // An empty array has no tag, so it fails as a missing type field.
    if (!elements.next(c))
      return fail(missing_field(kTypeKey));
    auto found = variant_of(c, shape);
    if (!found)
      return found.failure();
    out.variant = *found;
    // Counts the elements after the tag. For example, ["A", 1, 2] gives size 2, which becomes the
    // body's size.
    auto size = elements.count_left(c);
    if (!size)
      return size.failure();
    out.body = Body{true, c, elements, *size, false};
    return out;
  }
  return fail(wrong_type(c, *item, shape.expecting));
}

Result<void> read_unit_body(const Body& body) {
  // A map body's size counts ignored entries, so any size passes. In the array form, any element
  // after the tag fails as too long against an allowed length of 0.
  if (body.array_form && body.size > 0) {
    return fail(detail::too_long(body.size, 0));
  }
  return {};
}

}  // namespace uvo::cbor
