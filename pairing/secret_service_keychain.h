// The system keychain on a Linux desktop: the Secret Service, reached through
// libsecret. One item, found by its attributes service = the application
// identifier and account = "static-private-key". Each call blocks the calling
// thread on the session bus.
#pragma once

#include "pairing/keychain.h"

namespace uvo {

class SecretServiceKeychain final : public Keychain {
 public:
  Result<std::optional<Bytes>> load_item() override;
  Result<void> store_item(const Key32& secret) override;
};

}  // namespace uvo
