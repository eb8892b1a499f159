// How one encoded LAN message travels in the transport frames of a Noise link.
// A fragment (the plaintext of one frame) is total_len (u32 big-endian),
// fragment_index (u32 big-endian, from 0), then up to 65,511 bytes of the
// encoded message. A message holds at most 1,052,672 bytes, so 17 fragments.
// Plain functions and a Reassembler that one receiving task owns.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/bytes.h"
#include "pairing/pairing_error.h"

namespace uvo {

inline constexpr std::size_t kMaxLanMessage = 1'052'672;
inline constexpr std::size_t kFragmentHeader = 8;
inline constexpr std::size_t kMaxFragmentChunk = 65'511;

// TooLarge (size, 1,052,672) for an encoding beyond the limit.
PairingResult<void> check_message_size(std::size_t encoded_size);

// How many fragments carry an encoding of `encoded_size` bytes; an empty one
// still takes one.
std::size_t fragment_count(std::size_t encoded_size);

// Fragment number `index` of an encoding of `encoded_size` bytes: its header,
// and the part of the encoding that follows the header.
struct Fragment {
  std::array<std::uint8_t, kFragmentHeader> header;
  std::size_t offset;
  std::size_t length;
};
Fragment fragment_at(std::size_t encoded_size, std::size_t index);

// Collects the fragments of one message, checking each as it arrives.
class Reassembler {
 public:
  Reassembler() = default;
  // Collects into the memory of `buffer`, whose bytes are dropped: a link
  // hands each message the buffer of the one before.
  explicit Reassembler(Bytes buffer);

  // Takes the next frame; true once the message is complete. Decrypt with the
  // fragment texts, or TooLarge for an announced total beyond the limit.
  PairingResult<bool> feed(std::span<const std::uint8_t> frame);
  // The collected bytes, once complete.
  Bytes take() { return std::move(buffer_); }

 private:
  bool started_ = false;
  std::uint32_t total_len_ = 0;
  std::uint64_t expected_index_ = 0;
  Bytes buffer_;
};

}  // namespace uvo
