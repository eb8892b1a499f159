// The system keychain on a Linux desktop: the Secret Service on the session
// bus. Each item is found by its attributes service = the application
// identifier and account = keychain_account(item), in whichever collection
// holds it; a new one goes to the default collection, which is made when
// there is none. A locked collection or item is unlocked first.
//
// Each call ends by its deadline, except while the keyring's prompt waits
// for the user: that wait lasts until the prompt is answered, the service
// goes away, cancel_waits, or the prompt wait. The app never dismisses a
// prompt: when it stops waiting, the prompt stays open for its user (see
// SecretServiceSession::prompt). A dismissed prompt fails with
// kPromptDismissedText, one left open with kPromptUnansweredText; a timeout,
// a refusal or any other odd end fails with the keyring's or GLib's own text,
// and none of them is asked again, so the user never sees a prompt twice.
//
// The connection to the service and its session are opened at the first call
// and kept. When the service restarts they go stale, though the items are
// still there: a call that finds its session provably gone (the connection
// closed, the name has no owner, or another service owns it) opens them anew
// and tries once more. Calls from several threads take turns.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "pairing/keychain.h"

struct _GCancellable;
struct _GMainContext;

namespace uvo {

class SecretServiceSession;
enum class Prompts;

// How long a call waits for the user to answer the keyring's prompt.
inline constexpr std::chrono::milliseconds kPromptWait = std::chrono::minutes(5);

class SecretServiceKeychain final : public Keychain {
 public:
  explicit SecretServiceKeychain(std::chrono::milliseconds prompt_wait = kPromptWait);
  ~SecretServiceKeychain() override;
  SecretServiceKeychain(const SecretServiceKeychain&) = delete;
  SecretServiceKeychain& operator=(const SecretServiceKeychain&) = delete;

  Result<std::optional<Bytes>> load_item(KeychainItem item, KeychainDeadline deadline) override;
  Result<void> store_item(KeychainItem item, const Key32& secret,
                          KeychainDeadline deadline) override;
  Result<void> remove_item(KeychainItem item, KeychainDeadline deadline) override;
  void cancel_waits() override;
  Keychain& without_prompts() override;
  std::chrono::steady_clock::duration prompt_time() const override;
  bool store_may_land(KeychainItem item) const override;

 private:
  class Turn;
  class WithoutPrompts;
  Result<std::optional<Bytes>> load(KeychainItem item, KeychainDeadline deadline, Prompts prompts);
  Result<void> store(KeychainItem item, const Key32& secret, KeychainDeadline deadline,
                     Prompts prompts);
  Result<void> remove(KeychainItem item, KeychainDeadline deadline, Prompts prompts);
  // The turn to use the session, once the call before has ended; a failure
  // when the deadline comes first or the waits were cancelled.
  Result<Turn> take_turn(KeychainDeadline deadline);
  // Runs `operation(items)` in a turn, opening the session when there is
  // none, and once more on a fresh one when the session was gone. Whether a
  // failure went unanswered is left in `unanswered`.
  template <class T, class Operation>
  Result<T> on_session(KeychainDeadline deadline, Prompts prompts, Operation operation,
                       bool* unanswered = nullptr);

  _GCancellable* cancellable_;  // owned; cancelled by cancel_waits
  _GMainContext* context_;      // owned; where the session's signals arrive
  const std::chrono::milliseconds prompt_wait_;
  std::unique_ptr<WithoutPrompts> without_prompts_;

  mutable std::mutex mutex_;
  std::condition_variable turn_ended_;
  bool busy_ = false;                                  // under mutex_
  bool cancelled_ = false;                             // under mutex_
  std::chrono::steady_clock::duration prompt_time_{};  // under mutex_
  bool store_may_land_[2] = {false, false};            // by item, under mutex_
  std::unique_ptr<SecretServiceSession> session_;      // used only in a turn
};

}  // namespace uvo
