// A key of a record's map, read whole: what the record reader compares with
// the names of the fields and a union's "type", and quotes in its failures.
// Internals of base/cbor_record.h.
#pragma once

#include <string>
#include <string_view>

#include "base/cbor_cursor.h"
#include "base/result.h"

namespace uvo::cbor::detail {

// A key's item and, of a string, its bytes as far as one beyond kScratchSize
// (all that a key is compared with or quoted by).
struct Key {
  Item item;
  std::string_view definite;
  std::string joined;
  std::string_view text() const { return item.head.indefinite() ? joined : definite; }
};

// The key at the cursor.
Result<Key> read_key(Cursor& c);
// Reads the bytes of the string whose head was just read into `out`, keeping
// a view of a definite one and, of an indefinite one, its chunks joined as
// far as Key keeps them: enough to compare it with a name or a tag, or to
// tell that it is too long to quote.
Result<void> read_key_string(Cursor& c, const Head& h, Key& out);

}  // namespace uvo::cbor::detail
