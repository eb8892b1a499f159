// The system keychain on a Linux desktop: the Secret Service, reached through
// libsecret. One item, found by its attributes service = the application
// identifier and account = "static-private-key". Each call blocks the calling
// thread on the session bus, without a time limit while the service waits for
// the user at its prompt; cancel_waits ends such a wait.
//
// The connection to the service and its session are opened at the first call
// and kept. When the service restarts they go stale, though the item is still
// there: a call that fails for that reason opens them anew and tries once
// more. Safe to call from several threads.
#pragma once

#include <mutex>

#include "pairing/keychain.h"

struct _GCancellable;
struct _SecretService;

namespace uvo {

class SecretServiceKeychain final : public Keychain {
 public:
  SecretServiceKeychain();
  ~SecretServiceKeychain() override;
  SecretServiceKeychain(const SecretServiceKeychain&) = delete;
  SecretServiceKeychain& operator=(const SecretServiceKeychain&) = delete;

  Result<std::optional<Bytes>> load_item(KeychainItem item, KeychainDeadline deadline) override;
  Result<void> store_item(KeychainItem item, const Key32& secret,
                          KeychainDeadline deadline) override;
  Result<void> remove_item(KeychainItem item, KeychainDeadline deadline) override;
  void cancel_waits() override;

 private:
  class Service;
  // The open service, or a failure text; `stale` is dropped first.
  Result<Service> service(_SecretService* stale = nullptr);
  // Runs `attempt(service, &error)`, true when it succeeded; when it failed
  // because the service went stale, once more on a fresh one.
  template <class Attempt>
  Result<void> on_service(Attempt attempt);

  _GCancellable* cancellable_;
  std::mutex service_change_;
  _SecretService* service_ = nullptr;  // owned; under service_change_
};

}  // namespace uvo
