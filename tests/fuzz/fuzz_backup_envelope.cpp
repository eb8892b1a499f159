// The identity backup's readers: the envelope (read_backup_envelope and the
// check is_backup_envelope) and, on the same bytes, the decrypted payload
// (BackupPayload::deserialize), which a damaged or hand-made backup reaches.
// Memory: the JSON tree of the input (see fuzz_peer_store) plus the records'
// copies. Property: each record that reads writes to a text that reads as
// the same record and writes again to the same text.
#include "base/json_tree.h"
#include "pairing/backup_envelope.h"
#include "pairing/backup_payload.h"
#include "tests/fuzz/fuzz_round_trip.h"

namespace {

constexpr uvo::fuzz::MemoryBound kBound{4 * sizeof(uvo::json::Value), 64 << 10};

void envelope(std::string_view text) {
  (void)uvo::is_backup_envelope(text);
  auto read = uvo::read_backup_envelope(text);
  if (!read)
    return;
  std::string written = uvo::write_backup_envelope(*read);
  auto again = uvo::read_backup_envelope(written);
  uvo::fuzz::require(again.ok(), "a written envelope reads");
  uvo::fuzz::require(again->schema == read->schema && again->created_at == read->created_at &&
                         again->app_version == read->app_version && again->nonce == read->nonce &&
                         again->ciphertext == read->ciphertext,
                     "as the same envelope");
  uvo::fuzz::require(uvo::write_backup_envelope(*again) == written,
                     "the written text is canonical");
}

void payload(std::span<const std::uint8_t> bytes) {
  auto read = uvo::BackupPayload::deserialize(bytes);
  if (read)
    uvo::fuzz::require_round_trip(
        *read,
        [](const std::string& text) {
          return uvo::BackupPayload::deserialize(
              std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        },
        [](const uvo::BackupPayload& value) { return value.serialize(); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> input(data, size);
  uvo::fuzz::keep_promise(input, kBound, [&] {
    envelope(uvo::fuzz::as_text(input));
    payload(input);
  });
  return 0;
}
