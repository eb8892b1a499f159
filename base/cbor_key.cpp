/*
 * Reads one map key: a text or byte string key keeps its bytes through read_key_string, as a view
 * of a definite one or as an indefinite one's chunks joined up to kScratchSize + 1 bytes, and the
 * rest of a key of any other kind is skipped.
 */
#include "base/cbor_key.h"

#include <algorithm>

#include "base/cbor_rules.h"

namespace uvo::cbor::detail {

Result<Key> read_key(Cursor& c) {
  auto item = c.item();
  if (!item)
    return item.failure();
  Key key{*item, {}, {}};
  if (is_string(item->head)) {
    if (auto r = read_key_string(c, item->head, key); !r)
      return r.failure();
  } else if (auto skipped = c.skip_rest(item->head, 0); !skipped) {
    return skipped.failure();
  }
  return key;
}

Result<void> read_key_string(Cursor& c, const Head& h, Key& out) {
  return c.read_string(h, [&](const Head&, std::string_view bytes) -> Result<void> {
    if (!h.indefinite()) {
      out.definite = bytes;
      return {};
    }
    // Room left below kScratchSize + 1 bytes; it is zero once that is reached, so later chunks are
    // dropped.
    std::size_t room = kScratchSize + 1 - std::min(out.joined.size(), kScratchSize + 1);
    out.joined.append(bytes.substr(0, room));
    return {};
  });
}

}  // namespace uvo::cbor::detail
