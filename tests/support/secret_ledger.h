// The device secrets that a test run makes, written down so that the run's
// last step (secret_scan) can search everything the tests left behind for
// them. Only when UVO_TEST_OUTPUTS names the run's folder: each process
// appends to a file of its own in its ledger/, one secret in hex per line;
// the search passes over that folder.
#pragma once

#include <memory>

#include "pairing/keychain.h"

namespace uvo::test {

void record_device_secret(const Key32& secret);

// A keychain that passes every call on and records each secret it stores,
// through its view without prompts as well.
class RecordingKeychain final : public Keychain {
 public:
  explicit RecordingKeychain(std::unique_ptr<Keychain> inner);

  Result<std::optional<Bytes>> load_item(KeychainItem item, KeychainDeadline deadline) override {
    return inner_.load_item(item, deadline);
  }
  Result<void> store_item(KeychainItem item, const Key32& secret,
                          KeychainDeadline deadline) override;
  Result<void> remove_item(KeychainItem item, KeychainDeadline deadline) override {
    return inner_.remove_item(item, deadline);
  }
  void cancel_waits() override { inner_.cancel_waits(); }
  Keychain& without_prompts() override { return quiet_ ? *quiet_ : *this; }
  std::chrono::steady_clock::duration prompt_time() const override { return inner_.prompt_time(); }
  bool store_may_land(KeychainItem item) const override { return inner_.store_may_land(item); }

  Keychain& inner() { return inner_; }

 private:
  explicit RecordingKeychain(Keychain& inner) : inner_(inner) {}

  std::unique_ptr<Keychain> owned_;
  Keychain& inner_;
  std::unique_ptr<RecordingKeychain> quiet_;
};

}  // namespace uvo::test
