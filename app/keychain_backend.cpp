/*
 * Maps the command line's keychain name to a backend and builds that keychain; only the desktop
 * keychain gets the prompt wait, the in-memory one takes no settings.
 */
#include "app/keychain_backend.h"

#include <string>

#include "pairing/memory_keychain.h"

namespace uvo {

Result<KeychainBackend> keychain_backend_from_name(std::string_view name) {
  if (name == "memory")
    return KeychainBackend::Memory;
  if (name == "system")
    return KeychainBackend::SecretService;
  return fail("unknown keychain: " + std::string(name) + " (use system or memory)");
}

std::unique_ptr<Keychain> make_keychain(KeychainBackend backend,
                                        std::chrono::milliseconds prompt_wait) {
  if (backend == KeychainBackend::Memory)
    return std::make_unique<MemoryKeychain>();
  return std::make_unique<SecretServiceKeychain>(prompt_wait);
}

}  // namespace uvo
