#include "app/file_commands.h"

#include <system_error>

#include "app/dialog_channel.h"
#include "app/file_dialogs.h"
#include "app/guarded_step.h"
#include "app/managed_states.h"
#include "app/store_access.h"
#include "app/wall_clock.h"
#include "base/atomic_file.h"
#include "base/json_text.h"
#include "base/utf8.h"
#include "base/whole_file.h"
#include "pairing/backup_envelope.h"

namespace uvo {

namespace {

using nlohmann::ordered_json;
using Received = Result<std::optional<DialogAnswer>>;

// Hands the dialog's answer to `finish` on a worker of the pool.
template <class Finish>
DialogCallback continue_on_pool(std::shared_ptr<CommandCall> call, Finish finish) {
  std::weak_ptr<WorkerPool> pool = call->pool();
  return dialog_channel([pool, call, finish](Received received) mutable {
    post_or_run(pool, [call, finish, received = std::move(received)]() mutable {
      run_guarded(*call, [&] { call->answer(finish(std::move(received))); });
    });
  });
}

// Beyond what any file meant for the Open box can hold: a vault document is
// at most a few MiB (1 MiB of ciphertext in base64 with its armor), and an
// identity backup grows by about 440 bytes per peer, so this bound still
// takes a backup of some 150,000 peers.
constexpr std::size_t kMaxPickedFile = 64u << 20;

Result<std::string> read_file_text(const std::filesystem::path& path) {
  auto content = read_whole_file(path, kMaxPickedFile);
  if (!content)
    return fail(content.error().message());
  return std::move(content).value();
}

// The last component of the path as text, when it has one in UTF-8.
ordered_json file_name_of(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  if (name.empty() || name == "." || name == ".." || !check_utf8(name))
    return nullptr;
  return name;
}

Result<std::string> finish_pick(Received received) {
  if (!received)
    return fail("open dialog channel closed: " + received.error());
  if (!*received)
    return json_text(ordered_json{{"loaded", false}, {"text", nullptr}, {"filename", nullptr}});
  auto path = answer_to_local_path(**received);
  if (!path)
    return fail(std::string(kPickAdvice));
  auto content = read_file_text(*path);
  if (!content)
    return fail("read failed: " + content.error());
  if (auto valid = check_utf8(*content); !valid)
    return fail("file is not valid UTF-8: " + valid.error());
  return json_text(
      ordered_json{{"loaded", true}, {"text", *content}, {"filename", file_name_of(*path)}});
}

// A saved identity backup is what counts as backed up, so its time is
// recorded only now. The file is written either way; a failure to record the
// time leaves the status as it was and does not undo the save.
void record_backup_if_envelope(PeerState& state, const std::string& text) {
  if (!is_backup_envelope(text))
    return;
  (void)set_last_backup_at(state, now_iso8601());
}

Result<std::string> finish_save(PeerState& state, const SavePayload& payload, Received received) {
  if (!received)
    return fail("save dialog channel closed: " + received.error());
  if (!*received)
    return json_text(ordered_json{{"saved", false}, {"path", nullptr}});
  auto path = answer_to_local_path(**received);
  if (!path)
    return fail("invalid path: " + path.error());
  AtomicWriteOptions options;
  options.permissions = AtomicWriteOptions::Permissions::KeepExisting;
  if (auto written = write_file_atomically(*path, payload.text, options); !written)
    return fail("write failed: " + written.error().code.message());
  record_backup_if_envelope(state, payload.text);
  return json_text(ordered_json{{"saved", true}, {"path", utf8_lossy(path->string())}});
}

}  // namespace

void pick_vault_file(std::shared_ptr<CommandCall> call) {
  Host& host = call->host();
  host.pick_file(open_vault_request(), continue_on_pool(call, finish_pick));
}

void save_vault_file(std::shared_ptr<CommandCall> call) {
  auto state = call->state<PeerState>("state");
  if (!state)
    return call->answer(state.failure());
  auto args = call->args();
  if (!args)
    return call->answer(args.failure());
  auto payload = (*args)->save_payload("payload");
  if (!payload)
    return call->answer(payload.failure());
  auto request = save_vault_request(payload->filename, save_start_folder_from_environment());
  Host& host = call->host();
  host.save_file(std::move(request),
                 continue_on_pool(call, [state = *state, payload = *payload](Received received) {
                   return finish_save(*state, payload, std::move(received));
                 }));
}

void copy_to_clipboard(std::shared_ptr<CommandCall> call) {
  auto text = text_arg(*call, "text");
  if (!text)
    return call->answer(text.failure());
  if (auto written = call->host().write_clipboard(*text); !written)
    return call->answer(fail("clipboard write failed: " + written.error()));
  call->answer(json_null());
}

}  // namespace uvo
