#include "pairing/lan_messages.h"

#include <array>

#include "base/cbor.h"
#include "base/cbor_record.h"
#include "pairing/noise_link.h"

namespace uvo {
namespace {

const cbor::Field<VaultTransfer> kVaultTransferFields[] = {
    cbor::text_field(&VaultTransfer::filename, "filename"),
    cbor::bytes_field(&VaultTransfer::vault_bytes, "vault_bytes"),
    cbor::nullable_text_field(&VaultTransfer::note, "note"),
    cbor::uint_field(&VaultTransfer::timestamp, "timestamp", UINT64_MAX, "u64"),
};
const cbor::Field<Identity> kIdentityFields[] = {
    cbor::text_field(&Identity::name, "name"),
    cbor::text_field(&Identity::device, "device"),
};

constexpr cbor::TaggedUnion<UvoMessage::Variant> kUvoMessage{
    "internally tagged enum UvoMessage",
    cbor::kMessageRules,
    {"vault-transfer-v1", "struct variant UvoMessage::VaultTransfer", kVaultTransferFields},
    {"identity-v1", "struct variant UvoMessage::Identity", kIdentityFields},
    {"ping-v1", "unit variant UvoMessage::Ping"},
    {"pong-v1", "unit variant UvoMessage::Pong"},
};

std::uint32_t read_be32(std::span<const std::uint8_t> bytes) {
  return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
         static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
}

void put_be32(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void put_be32(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    out[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

}  // namespace

Bytes UvoMessage::encode() const {
  Bytes out;
  out.reserve(128);
  cbor::Writer w(out);
  kUvoMessage.write(value_, w);
  return out;
}

cbor::SplicedEncoding UvoMessage::encode_spliced() const {
  cbor::SplicedEncoding out;
  out.rest.reserve(128);
  cbor::Writer w(out);
  kUvoMessage.write(value_, w);
  return out;
}

Result<UvoMessage> UvoMessage::decode(std::span<const std::uint8_t> bytes) {
  auto value = kUvoMessage.decode(bytes);
  if (!value)
    return value.failure();
  return std::visit([](auto&& m) { return UvoMessage(std::move(m)); }, std::move(*value));
}

std::string UvoMessage::fmt_debug() const {
  cbor::DebugText text;
  kUvoMessage.debug(value_, text);
  return std::move(text).take();
}

std::string UvoMessage::fmt_debug_short() const {
  cbor::DebugText text = cbor::DebugText::for_quoting();
  kUvoMessage.debug(value_, text);
  return std::move(text).take();
}

namespace {

std::size_t fragment_count(std::size_t encoded_size) {
  return encoded_size == 0 ? 1 : (encoded_size + kMaxFragmentChunk - 1) / kMaxFragmentChunk;
}

// Fragment number `index` of the message, written into `out`.
void build_fragment(std::span<const std::uint8_t> encoded, std::size_t index, Bytes& out) {
  std::size_t offset = index * kMaxFragmentChunk;
  std::size_t chunk = std::min(kMaxFragmentChunk, encoded.size() - offset);
  out.clear();
  put_be32(out, static_cast<std::uint32_t>(encoded.size()));
  put_be32(out, static_cast<std::uint32_t>(index));
  out.insert(out.end(), encoded.begin() + offset, encoded.begin() + offset + chunk);
}

}  // namespace

PairingResult<std::vector<Bytes>> fragment_message(std::span<const std::uint8_t> encoded) {
  if (encoded.size() > kMaxLanMessage) {
    return fail(PairingError::too_large(encoded.size(), kMaxLanMessage));
  }
  std::vector<Bytes> fragments(fragment_count(encoded.size()));
  for (std::size_t i = 0; i < fragments.size(); ++i)
    build_fragment(encoded, i, fragments[i]);
  return fragments;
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
    if (total > kMaxLanMessage)
      return fail(PairingError::too_large(total, kMaxLanMessage));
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
  if (buffer_.size() < total_len_)
    return false;
  if (buffer_.size() != total_len_) {
    return fail(PairingError::decrypt("reassembled length " + std::to_string(buffer_.size()) +
                                      " != expected " + std::to_string(total_len_)));
  }
  return true;
}

asio::awaitable<PairingResult<void>> send_message(NoiseStream& stream, const UvoMessage& message,
                                                  Deadline deadline) {
  const cbor::SplicedEncoding encoded = message.encode_spliced();
  const std::size_t size = encoded.size();
  if (size > kMaxLanMessage)
    co_return fail(PairingError::too_large(size, kMaxLanMessage));
  // Each fragment is gathered straight into the link's frame buffer.
  std::array<std::uint8_t, kFragmentHeader> header;
  std::vector<std::span<const std::uint8_t>> parts;
  for (std::size_t i = 0; i < fragment_count(size); ++i) {
    std::size_t offset = i * kMaxFragmentChunk;
    put_be32(header.data(), static_cast<std::uint32_t>(size));
    put_be32(header.data() + 4, static_cast<std::uint32_t>(i));
    parts.assign({header});
    encoded.views(offset, std::min(kMaxFragmentChunk, size - offset), parts);
    auto sent = co_await stream.send_frame(parts, deadline);
    if (!sent)
      co_return sent.failure();
  }
  co_return PairingResult<void>();
}

asio::awaitable<PairingResult<UvoMessage>> recv_message(NoiseStream& stream, Deadline deadline) {
  Reassembler reassembler;
  for (;;) {
    auto frame = co_await stream.recv_frame_view(deadline);
    if (!frame)
      co_return frame.failure();
    auto done = reassembler.feed(*frame);
    if (!done)
      co_return done.failure();
    if (*done)
      break;
  }
  auto message = UvoMessage::decode(reassembler.take());
  if (!message)
    co_return fail(PairingError::cbor("decode: " + message.error()));
  co_return std::move(*message);
}

}  // namespace uvo
