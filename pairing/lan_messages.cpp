/*
 * Builds the CBOR form of UvoMessage from one table of variant tags and field descriptors, and
 * moves messages over a NoiseStream. Encoding, decoding and the debug text all go through
 * kUvoMessage, so a variant entered there gets all three. send_message encodes once and checks the
 * size before any frame leaves, then sends each fragment as its header plus views into the
 * encoding. recv_message feeds frames to a Reassembler until it reports the message complete, then
 * decodes it. The stream's message buffer goes into the Reassembler and back afterwards, so
 * successive receives reuse its memory.
 */
#include "pairing/lan_messages.h"

#include <vector>

#include "base/cbor_tagged_union.h"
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

// The four entries follow the alternatives of UvoMessage::Variant in the same order; Ping and Pong
// are unit variants and carry no fields.
constexpr cbor::TaggedUnion<UvoMessage::Variant> kUvoMessage{
    "internally tagged enum UvoMessage",
    cbor::kMessageRules,
    {"vault-transfer-v1", "struct variant UvoMessage::VaultTransfer", kVaultTransferFields},
    {"identity-v1", "struct variant UvoMessage::Identity", kIdentityFields},
    {"ping-v1", "unit variant UvoMessage::Ping"},
    {"pong-v1", "unit variant UvoMessage::Pong"},
};

}  // namespace

cbor::SplicedEncoding UvoMessage::encode_spliced() const {
  cbor::SplicedEncoding out;
  // Only the map's framing and small fields land in rest; the vault bytes stay in the message, as
  // encode_spliced's contract says.
  out.rest.reserve(128);
  cbor::Writer w(out);
  kUvoMessage.write(value_, w);
  return out;
}

Result<UvoMessage> UvoMessage::decode(std::span<const std::uint8_t> bytes) {
  auto value = kUvoMessage.decode(bytes);
  if (!value)
    return value.failure();
  // Wraps whichever alternative was decoded in the matching UvoMessage constructor.
  return std::visit([](auto&& m) { return UvoMessage(std::move(m)); }, std::move(*value));
}

void UvoMessage::debug(cbor::DebugText& out) const {
  kUvoMessage.debug(value_, out);
}

std::string UvoMessage::fmt_debug_short() const {
  cbor::DebugText text = cbor::DebugText::for_quoting();
  debug(text);
  return std::move(text).take();
}

asio::awaitable<PairingResult<void>> send_message(NoiseStream& stream, const UvoMessage& message,
                                                  Deadline deadline) {
  const cbor::SplicedEncoding encoded = message.encode_spliced();
  const std::size_t size = encoded.size();
  // Checked before any frame is sent, so an oversized message leaves nothing half-sent on the
  // link.
  if (auto fits = check_message_size(size); !fits)
    co_return fits.failure();
  // Each fragment is gathered straight into the link's frame buffer.
  std::vector<std::span<const std::uint8_t>> parts;
  // By the header's limits, a 100,000-byte encoding goes as two fragments: 65,511 bytes, then
  // 34,489.
  for (std::size_t i = 0; i < fragment_count(size); ++i) {
    const Fragment fragment = fragment_at(size, i);
    // parts is reset to the header alone on each round so the previous fragment's views do not
    // carry over; views then adds this fragment's part of the encoding.
    parts.assign({fragment.header});
    encoded.views(fragment.offset, fragment.length, parts);
    auto sent = co_await stream.send_frame(parts, deadline);
    if (!sent)
      co_return sent.failure();
  }
  co_return PairingResult<void>();
}

asio::awaitable<PairingResult<UvoMessage>> recv_message(NoiseStream& stream, Deadline deadline) {
  // The Reassembler collects into the stream's buffer memory, which is why it is handed back
  // below.
  Reassembler reassembler(std::move(stream.message_buffer()));
  for (;;) {
    auto frame = co_await stream.recv_frame_view(deadline);
    if (!frame)
      co_return frame.failure();
    auto done = reassembler.feed(*frame);
    if (!done)
      co_return done.failure();
    // false means more fragments are expected, so the loop reads the next frame.
    if (*done)
      break;
  }
  // Back to the link for the next message.
  std::vector<std::uint8_t>& bytes = stream.message_buffer();
  // The buffer is returned before decoding, so its memory stays with the link even when decoding
  // fails.
  bytes = reassembler.take();
  auto message = UvoMessage::decode(bytes);
  if (!message)
    co_return fail(PairingError::cbor("decode: " + message.error()));
  co_return std::move(*message);
}

}  // namespace uvo
