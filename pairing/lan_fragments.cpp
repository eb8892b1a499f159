/*
 * Splits an encoded message into chunks behind an 8-byte header and reassembles them. The header
 * holds the total length and the fragment index, each big-endian in 4 bytes. fragment_at describes
 * where fragment i sits in the message. Reassembler::feed accepts fragments only in order from 0
 * and appends each chunk until the buffer reaches the announced total.
 */
#include "pairing/lan_fragments.h"

#include <algorithm>
#include <string>

namespace uvo {
namespace {

std::uint32_t read_be32(std::span<const std::uint8_t> bytes) {
  return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
         static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
}

void put_be32(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    out[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

}  // namespace

PairingResult<void> check_message_size(std::size_t encoded_size) {
  if (encoded_size > kMaxLanMessage)
    return fail(PairingError::too_large(encoded_size, kMaxLanMessage));
  return {};
}

std::size_t fragment_count(std::size_t encoded_size) {
  // An empty message still takes one fragment; otherwise the count rounds up, so a size of two
  // chunks plus one byte gives 3.
  return encoded_size == 0 ? 1 : (encoded_size + kMaxFragmentChunk - 1) / kMaxFragmentChunk;
}

Fragment fragment_at(std::size_t encoded_size, std::size_t index) {
  Fragment fragment{};
  put_be32(fragment.header.data(), static_cast<std::uint32_t>(encoded_size));
  put_be32(fragment.header.data() + 4, static_cast<std::uint32_t>(index));
  fragment.offset = index * kMaxFragmentChunk;
  // Every fragment except the last is a full chunk; the last takes the remainder.
  fragment.length = std::min(kMaxFragmentChunk, encoded_size - fragment.offset);
  return fragment;
}

Reassembler::Reassembler(Bytes buffer) : buffer_(std::move(buffer)) {
  // Keeps the passed buffer's capacity but drops its contents, so a reused buffer starts empty.
  buffer_.clear();
}

PairingResult<bool> Reassembler::feed(std::span<const std::uint8_t> frame) {
  if (frame.size() < kFragmentHeader) {
    return fail(
        PairingError::decrypt("fragment too short: " + std::to_string(frame.size()) + " bytes"));
  }
  std::uint32_t total = read_be32(frame.subspan(0, 4));
  std::uint32_t index = read_be32(frame.subspan(4, 4));
  if (!started_) {
    if (index != 0) {
      return fail(PairingError::decrypt("expected fragment 0, got " + std::to_string(index)));
    }
    // The announced total is checked before reserve, so a header cannot demand an allocation
    // beyond kMaxLanMessage.
    if (auto fits = check_message_size(total); !fits)
      return fits.failure();
    started_ = true;
    total_len_ = total;
    buffer_.reserve(total);
  } else if (total != total_len_) {
    return fail(PairingError::decrypt("fragment total_len mismatch: " + std::to_string(total) +
                                      " vs " + std::to_string(total_len_)));
  } else if (index != expected_index_) {
    return fail(PairingError::decrypt("out-of-order fragment: got " + std::to_string(index) +
                                      ", expected " + std::to_string(expected_index_)));
  }
  auto chunk = frame.subspan(kFragmentHeader);
  buffer_.insert(buffer_.end(), chunk.begin(), chunk.end());
  ++expected_index_;
  // Not yet complete, so the caller feeds the next fragment. A zero total is complete after
  // fragment 0 with an empty chunk.
  if (buffer_.size() < total_len_)
    return false;
  // A chunk longer than what remained overshoots the total and fails rather than being truncated.
  if (buffer_.size() != total_len_) {
    return fail(PairingError::decrypt("reassembled length " + std::to_string(buffer_.size()) +
                                      " != expected " + std::to_string(total_len_)));
  }
  return true;
}

}  // namespace uvo
