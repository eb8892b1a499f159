/*
 * Wraps a keychain for one job: each call's deadline is moved later by the prompt time the backend
 * has gathered since the job began, and each result is noted as answered or declined. A quiet view
 * made by without_prompts shares the same notes, so its calls count toward the same job.
 */
#include "app/keychain_job.h"

namespace uvo {

JobKeychain::JobKeychain(Keychain& calls, Keychain& backend)
    : calls_(calls),
      backend_(backend),
      own_notes_(std::make_unique<Notes>(Notes{backend.prompt_time()})),
      notes_(own_notes_.get()) {}

JobKeychain::JobKeychain(Keychain& calls, Keychain& backend, Notes* notes)
    : calls_(calls), backend_(backend), notes_(notes) {}

JobKeychain::~JobKeychain() = default;

KeychainDeadline JobKeychain::moved(KeychainDeadline deadline) const {
  // If the backend's prompt time grew by 40 s since the job started, a call's deadline lies 40 s
  // after the one asked for.
  return deadline + (backend_.prompt_time() - notes_->prompt_time_at_start);
}

void JobKeychain::note(bool ok, const std::string& failure) const {
  if (ok)
    notes_->answered = true;
  else if (failure == kPromptDismissedText || failure == kPromptUnansweredText)
    notes_->declined = true;
}

template <class T>
Result<T> JobKeychain::noted(Result<T> result) const {
  note(result.ok(), result ? std::string() : result.error());
  return result;
}

Result<std::optional<Bytes>> JobKeychain::load_item(KeychainItem item, KeychainDeadline deadline) {
  return noted(calls_.load_item(item, moved(deadline)));
}

Result<void> JobKeychain::store_item(KeychainItem item, const Key32& secret,
                                     KeychainDeadline deadline) {
  return noted(calls_.store_item(item, secret, moved(deadline)));
}

Result<void> JobKeychain::remove_item(KeychainItem item, KeychainDeadline deadline) {
  return noted(calls_.remove_item(item, moved(deadline)));
}

Keychain& JobKeychain::without_prompts() {
  Keychain& quiet = calls_.without_prompts();
  if (&quiet == &calls_)
    return *this;
  // The quiet view is made once and owned by this view, so the notes it points to outlive it.
  if (!quiet_)
    quiet_.reset(new JobKeychain(quiet, backend_, notes_));
  return *quiet_;
}

std::chrono::steady_clock::duration JobKeychain::prompt_time() const {
  return backend_.prompt_time();
}

bool JobKeychain::store_may_land(KeychainItem item) const {
  return backend_.store_may_land(item);
}

}  // namespace uvo
