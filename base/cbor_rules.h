// Which leniencies a CBOR record format grants its peers, for the record
// reader (base/cbor_record.h). Plain constants; use them from any thread.
#pragma once

#include <cstddef>

#include "base/cbor_cursor.h"

namespace uvo::cbor {

// The defaults are those of the messages.
struct Rules {
  // Semantic tags in front of the item, its keys and its values are skipped;
  // otherwise such a tag fails as a value of the wrong type.
  bool skip_tags = false;
  // A record may come as an array of its field values.
  bool array_form = true;
  // A field key may be the field's position (0 for the first field).
  bool position_keys = true;
  // Keys must be definite-length texts or byte strings of at most 4,096 bytes
  // (what fits the decoder's scratch buffer); otherwise any text or byte string.
  bool short_keys = false;
  // A text field also takes a byte string holding UTF-8.
  bool text_from_bytes = true;
  // A bytes field also takes a text (its UTF-8 bytes).
  bool bytes_from_text = true;
};
inline constexpr Rules kMessageRules{};

// Longest tag value or short key, in bytes.
inline constexpr std::size_t kScratchSize = 4096;

namespace detail {
// Whether the tags in front of `item` make it fail.
inline bool refused_tag(const Item& item, const Rules& rules) {
  return item.tagged && !rules.skip_tags;
}
inline bool is_string(const Head& h) {
  return h.major == Major::Text || h.major == Major::Bytes;
}
}  // namespace detail

}  // namespace uvo::cbor
