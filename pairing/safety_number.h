// The safety number of two static public keys: 30 decimal digits in six
// groups of five, the same whichever device computes it. Users compare it to
// confirm that each device holds the other's true key.
#pragma once

#include <string>

#include "pairing/x25519.h"

namespace uvo {

// The keys may come in either order.
std::string safety_number(const Key32& a, const Key32& b);

}  // namespace uvo
