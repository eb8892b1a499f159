#include "pairing/safety_number.h"

#include <sodium.h>

#include <algorithm>

namespace uvo {

std::string safety_number(const Key32& a, const Key32& b) {
  // Sorting makes the number independent of which side computes it.
  const bool a_first = std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
  const Key32& low = a_first ? a : b;
  const Key32& high = a_first ? b : a;
  std::uint8_t input[64];
  std::copy(low.begin(), low.end(), input);
  std::copy(high.begin(), high.end(), input + 32);
  // Thirty bytes as the hash's own digest length, not a cut 64-byte digest.
  std::uint8_t digest[30];
  crypto_generichash(digest, sizeof digest, input, sizeof input, nullptr, 0);
  std::string number;
  number.reserve(35);
  for (std::size_t i = 0; i < sizeof digest; ++i) {
    if (i > 0 && i % 5 == 0)
      number.push_back(' ');
    number.push_back(static_cast<char>('0' + digest[i] % 10));
  }
  return number;
}

}  // namespace uvo
