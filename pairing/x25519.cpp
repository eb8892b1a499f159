#include "pairing/x25519.h"

#include <sodium.h>

#include <cstdlib>

namespace uvo {

KeyPair::~KeyPair() {
  sodium_memzero(secret_key.data(), secret_key.size());
}

KeyPair generate_keypair() {
  // Idempotent and thread-safe; the random source needs it once per process.
  if (sodium_init() < 0)
    std::abort();
  Key32 secret;
  randombytes_buf(secret.data(), secret.size());
  KeyPair pair = keypair_from_secret(secret);
  sodium_memzero(secret.data(), secret.size());
  return pair;
}

KeyPair keypair_from_secret(const Key32& secret_key) {
  KeyPair pair;
  pair.secret_key = secret_key;
  crypto_scalarmult_curve25519_base(pair.public_key.data(), pair.secret_key.data());
  return pair;
}

}  // namespace uvo
