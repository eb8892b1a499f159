// The keychain as one job of the keychain lane sees it. A job makes several
// calls under one deadline (an import reads, keeps, stores and removes), and
// the time that one of them waited for the user at the keyring's prompt is
// no time the keychain stalled: each call's deadline leaves out what the
// job's earlier calls waited at prompts. The view also notes how its calls
// went, for the lane to remember whether the user turned a prompt down.
//
// Threads: used by the lane's thread for one job, then dropped.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "pairing/keychain.h"

namespace uvo {

class JobKeychain final : public Keychain {
 public:
  // `calls` makes the calls, `backend` is what it belongs to: the keychain
  // whose prompt time counts.
  JobKeychain(Keychain& calls, Keychain& backend);
  ~JobKeychain() override;
  JobKeychain(const JobKeychain&) = delete;
  JobKeychain& operator=(const JobKeychain&) = delete;

  Result<std::optional<Bytes>> load_item(KeychainItem item, KeychainDeadline deadline) override;
  Result<void> store_item(KeychainItem item, const Key32& secret,
                          KeychainDeadline deadline) override;
  Result<void> remove_item(KeychainItem item, KeychainDeadline deadline) override;
  Keychain& without_prompts() override;
  std::chrono::steady_clock::duration prompt_time() const override;
  bool store_may_land(KeychainItem item) const override;

  // A prompt of the job was dismissed or left unanswered.
  bool declined() const { return notes_->declined; }
  // A call of the job got what it asked for.
  bool answered() const { return notes_->answered; }

 private:
  struct Notes {
    std::chrono::steady_clock::duration prompt_time_at_start;
    bool declined = false;
    bool answered = false;
  };
  JobKeychain(Keychain& calls, Keychain& backend, Notes* notes);
  KeychainDeadline moved(KeychainDeadline deadline) const;
  void note(bool ok, const std::string& failure) const;
  template <class T>
  Result<T> noted(Result<T> result) const;

  Keychain& calls_;
  Keychain& backend_;
  std::unique_ptr<Notes> own_notes_;  // held by the job's first view
  Notes* notes_;
  std::unique_ptr<JobKeychain> quiet_;  // the same job without prompts
};

}  // namespace uvo
