// What the LAN tests, fuzz targets and benchmarks build that the app never
// needs whole: a message's plain encoding, its full debug form, an encoding
// cut into fragments at once, and a vault transfer of a chosen size. Each is
// made of what the app does use, so the tests see the app's own bytes.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/cbor_debug.h"
#include "pairing/lan_fragments.h"
#include "pairing/lan_messages.h"

namespace uvo::test {

// The bytes that send_message sends of `message`, in one buffer.
inline Bytes encode(const UvoMessage& message) {
  const cbor::SplicedEncoding spliced = message.encode_spliced();
  std::vector<std::span<const std::uint8_t>> parts;
  spliced.views(0, spliced.size(), parts);
  Bytes out;
  out.reserve(spliced.size());
  for (std::span<const std::uint8_t> part : parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

// One line, never cut: Ping, Identity { name: "a", device: "b" }, ...
inline std::string fmt_debug(const UvoMessage& message) {
  cbor::DebugText text;
  message.debug(text);
  return std::move(text).take();
}

// The fragments of an encoded message, in sending order; TooLarge (size,
// 1,052,672) for a longer encoding.
inline PairingResult<std::vector<Bytes>> fragment_message(std::span<const std::uint8_t> encoded) {
  if (auto fits = check_message_size(encoded.size()); !fits)
    return fits.failure();
  std::vector<Bytes> fragments;
  for (std::size_t i = 0; i < fragment_count(encoded.size()); ++i) {
    const Fragment fragment = fragment_at(encoded.size(), i);
    Bytes& out = fragments.emplace_back(fragment.header.begin(), fragment.header.end());
    auto chunk = encoded.subspan(fragment.offset, fragment.length);
    out.insert(out.end(), chunk.begin(), chunk.end());
  }
  return fragments;
}

// A vault transfer whose encoding is exactly `size` bytes (for sizes over
// 64 KiB), its bytes a pattern.
inline UvoMessage message_of_size(std::size_t size) {
  VaultTransfer m{"vault.json", {}, std::nullopt, 1700000000000};
  std::size_t rest = encode(UvoMessage(m)).size() - 1;  // all but the empty bytes' head
  m.vault_bytes.resize(size - rest - 5);
  for (std::size_t i = 0; i < m.vault_bytes.size(); ++i) {
    m.vault_bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
  }
  return m;
}

}  // namespace uvo::test
