// A digest of a blob that a generated source pulls in with .incbin. The
// compiler never reads the blob, so a compiler cache would hand back an old
// object for a new blob of the same size; the digest, a constant of the
// generated source (a comment would not survive the preprocessor), makes each
// blob's source its own.
#pragma once

#include <cstdint>
#include <string_view>

inline std::uint64_t blob_digest(std::string_view blob) {
  std::uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a
  for (unsigned char byte : blob) {
    hash ^= byte;
    hash *= 0x100000001b3ull;
  }
  return hash;
}
