// The keychain's items in the Secret Service, on one session: each found by
// its attributes (service = the application identifier, account =
// keychain_account(item)) in whichever collection holds it, read, stored in
// the default collection, and removed. What the keyring holds locked is
// unlocked first, through its prompt when it asks.
//
// The attributes stay those that libsecret has always stored with the items
// (service, account and "xdg:schema" = "<app id>.identity"), so the items of
// earlier versions are found and other tools find these.
//
// Every call is bound by the deadline, which a prompt's wait moves on.
// Without prompts, what would need one fails with kKeyringLockedText before
// the keyring is asked for it. Internal to the Secret Service keychain.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "pairing/secret_service_session.h"

namespace uvo {

enum class Prompts { Shown, Withheld };

class SecretServiceItems {
 public:
  SecretServiceItems(SecretServiceSession& session, Prompts prompts,
                     std::chrono::milliseconds prompt_wait, KeychainDeadline& deadline)
      : session_(session), prompts_(prompts), prompt_wait_(prompt_wait), deadline_(deadline) {}

  // The item's bytes, nothing when the keyring holds no such item.
  SessionResult<std::optional<Bytes>> load(KeychainItem item);
  // Replaces the item in one step, creating it when absent.
  SessionResult<Unit> store(KeychainItem item, const Key32& secret);
  // Removes every item with the item's attributes; none is no failure.
  SessionResult<Unit> remove(KeychainItem item);

 private:
  struct Found {
    std::vector<std::string> unlocked;
    std::vector<std::string> locked;
  };
  SessionResult<Found> search(KeychainItem item);
  SessionResult<Unit> unlock(const std::vector<std::string>& paths);
  SessionResult<std::optional<Bytes>> secret_of(const std::string& path);
  SessionResult<Unit> create_unlocking(const std::string& collection, KeychainItem item,
                                       const Key32& secret);
  SessionResult<Unit> create_item(const std::string& collection, KeychainItem item,
                                  const Key32& secret);
  SessionResult<Unit> delete_item(const std::string& path);
  SessionResult<std::string> default_collection();
  SessionResult<std::string> make_default_collection();

  SessionResult<OwnedVariant> call(const char* path, const char* interface, const char* method,
                                   GVariant* arguments, const char* reply_type);
  // The path of the object that a call of the form (created, prompt) made,
  // at once or through its prompt.
  SessionResult<std::string> created_path(GVariant* reply);
  // The result of the prompt that a call answered with, unless that is "/".
  SessionResult<std::optional<OwnedVariant>> prompt_if_any(const std::string& path,
                                                           const char* result_type);

  SecretServiceSession& session_;
  const Prompts prompts_;
  const std::chrono::milliseconds prompt_wait_;
  KeychainDeadline& deadline_;
};

}  // namespace uvo
