// The round trip that a decoder with a canonical encoder promises: a value
// that decodes encodes, its encoding decodes to the same value, and that
// value encodes again to the same form. An encoder answers the form itself
// or a Result of it, when encoding may fail.
#pragma once

#include "tests/fuzz/fuzz_promise.h"

namespace uvo::fuzz {

// The encoded form, once a fallible encoder is seen to have succeeded.
template <class Encoded>
const auto& form_of(const Encoded& encoded, const char* property) {
  if constexpr (requires { encoded.ok(); }) {
    require(encoded.ok(), property);
    return *encoded;
  } else {
    return encoded;
  }
}

template <class Value, class Decode, class Encode>
void require_round_trip(const Value& value, Decode&& decode, Encode&& encode) {
  const auto encoded = encode(value);
  const auto& form = form_of(encoded, "a decoded value encodes");
  const auto again = decode(form);
  require(again.ok(), "its encoding decodes");
  require(*again == value, "to the same value");
  const auto encoded_again = encode(*again);
  require(form_of(encoded_again, "the value read back encodes") == form,
          "the encoding is canonical");
}

// A whole target for such a decoder: `read` is what it decodes of the input
// (the bytes themselves, or them as text), under the input's memory bound.
template <class Read, class Decode, class Encode>
void keep_round_trip_promise(std::span<const std::uint8_t> input, MemoryBound bound,
                             const Read& read, Decode&& decode, Encode&& encode) {
  keep_promise(input, bound, [&] {
    auto value = decode(read);
    if (value)
      require_round_trip(*value, decode, encode);
  });
}

}  // namespace uvo::fuzz
