// An owned byte string: keys, ciphertexts, CBOR and frames.
#pragma once

#include <cstdint>
#include <vector>

namespace uvo {

using Bytes = std::vector<std::uint8_t>;

}  // namespace uvo
