// The identity backup's readers: the envelope (read_backup_envelope and the
// check is_backup_envelope) and, on the same bytes, the decrypted payload
// (BackupPayload::deserialize), which a damaged or hand-made backup reaches.
// Memory: the JSON tree of the input (see fuzz_peer_store) plus the records'
// copies. Property: each record that reads writes to a text that reads as
// the same record and writes again to the same text.
#include "backup_envelope.h"
#include "backup_payload.h"
#include "fuzz_promise.h"
#include "json_reader.h"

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
  if (!read)
    return;
  auto written = read->serialize();
  uvo::fuzz::require(written.ok(), "a payload that reads can be written");
  auto span = std::span(reinterpret_cast<const std::uint8_t*>(written->data()), written->size());
  auto again = uvo::BackupPayload::deserialize(span);
  uvo::fuzz::require(again.ok() && *again == *read, "the written payload reads the same");
  auto written_again = again->serialize();
  uvo::fuzz::require(written_again.ok() && *written_again == *written, "and is canonical");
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
