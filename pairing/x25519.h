// X25519 static key pairs: the device identity and both ends of a Noise link.
#pragma once

#include <array>
#include <cstdint>

namespace uvo {

using Key32 = std::array<std::uint8_t, 32>;

// The secret half is wiped when the pair goes away.
struct KeyPair {
  Key32 secret_key{};
  Key32 public_key{};

  KeyPair() = default;
  KeyPair(const KeyPair&) = default;
  KeyPair& operator=(const KeyPair&) = default;
  ~KeyPair();
};

// A fresh pair from the system's random source.
KeyPair generate_keypair();
// The pair whose secret is the given 32 bytes.
KeyPair keypair_from_secret(const Key32& secret_key);

}  // namespace uvo
