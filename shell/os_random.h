// Bytes from the operating system's random source.
#pragma once

#include <span>

#include "base/result.h"

namespace uvo {

// Fills `out` in pieces of at most 256 bytes; fails with the system's error text.
Result<void> os_random(std::span<unsigned char> out);

}  // namespace uvo
