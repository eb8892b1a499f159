// The system keychain on a Linux desktop: the Secret Service, reached through
// libsecret. One item, found by its attributes service = the application
// identifier and account = "static-private-key". Each call blocks the calling
// thread on the session bus, without a time limit while the service waits for
// the user at its prompt; cancel_waits ends such a wait.
#pragma once

#include "pairing/keychain.h"

struct _GCancellable;

namespace uvo {

class SecretServiceKeychain final : public Keychain {
 public:
  SecretServiceKeychain();
  ~SecretServiceKeychain() override;
  SecretServiceKeychain(const SecretServiceKeychain&) = delete;
  SecretServiceKeychain& operator=(const SecretServiceKeychain&) = delete;

  Result<std::optional<Bytes>> load_item() override;
  Result<void> store_item(const Key32& secret) override;
  void cancel_waits() override;

 private:
  _GCancellable* cancellable_;
};

}  // namespace uvo
