// Which keychain holds the identity secret: the desktop session's, or one
// that lives in this process only (for tests). The one choice that the app's
// command line and the command runner make.
#pragma once

#include <memory>
#include <string_view>

#include "base/result.h"
#include "pairing/keychain.h"
#include "pairing/secret_service_keychain.h"

namespace uvo {

enum class KeychainBackend {
  SecretService,  // the desktop session's keychain
  Memory,         // held in this process only, gone when it ends
};

// "system" or "memory"; anything else fails with "unknown keychain: {name}
// (use system or memory)".
Result<KeychainBackend> keychain_backend_from_name(std::string_view name);

// `prompt_wait`: how long a call of the desktop's keychain waits for its
// user at the keyring's prompt.
std::unique_ptr<Keychain> make_keychain(KeychainBackend backend,
                                        std::chrono::milliseconds prompt_wait = kPromptWait);

}  // namespace uvo
