// What a decoder that reads records straight from the bytes promises beside
// its round trip: a malformed item fails as the tree decoder says, text and
// offset alike. Checked outside the memory bound, since the tree decoder
// spends many times what the record reader does.
#pragma once

#include <cstdio>
#include <string>

#include "tests/fuzz/fuzz_promise.h"
#include "tests/support/cbor_tree.h"

namespace uvo::fuzz {

// `error` is what the decoder said of the CBOR item `item`, behind
// `prefix`, or nothing when it decoded.
inline void require_malformed_as_tree(std::span<const std::uint8_t> item, const std::string* error,
                                      std::string_view prefix = "") {
  auto tree = cbor::decode_borrowed(item);
  if (tree || tree.error().starts_with("decoded items need more than "))
    return;
  std::string expected = std::string(prefix) + tree.error();
  if (error == nullptr || *error != expected) {
    std::fprintf(stderr, "decoder: %s\ntree: %s\n", error ? error->c_str() : "(decoded)",
                 expected.c_str());
    broken("property", "a malformed item fails as the tree decoder says");
  }
}

}  // namespace uvo::fuzz
