// The major types of CBOR (RFC 8949): the top three bits of an item's initial
// byte, shared by the cursor that reads heads and the writer that writes them.
#pragma once

#include <cstdint>

namespace uvo::cbor {

enum class Major : std::uint8_t {
  Unsigned = 0,
  Negative = 1,
  Bytes = 2,
  Text = 3,
  Array = 4,
  Map = 5,
  Tag = 6,
  Simple = 7,
};

}  // namespace uvo::cbor
