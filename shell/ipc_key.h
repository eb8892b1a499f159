// The per-process key that every bridge message must carry: 16 random bytes
// written as 20 characters of Z85 (the base-85 encoding of ZeroMQ).
#pragma once

#include <span>
#include <string>

#include "base/result.h"

namespace uvo {

// Encodes whole groups of four bytes; a trailing partial group is ignored.
std::string z85_encode(std::span<const unsigned char> bytes);

Result<std::string> make_ipc_key();

}  // namespace uvo
