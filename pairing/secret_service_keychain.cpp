/*
 * Runs the Secret Service keychain's calls one at a time on a single session and a private GLib
 * main context, whichever thread makes them. A call takes a Turn under the mutex; the Turn makes
 * the context the thread's default and drains what it holds. on_session then opens the session if
 * there is none and runs the operation through SecretServiceItems. It retries once on a fresh
 * session when the failure proves the old one gone. WithoutPrompts routes the same calls with
 * prompts withheld, sharing the turns, session and cancellation.
 */
#include "pairing/secret_service_keychain.h"

#include <gio/gio.h>

#include <string>
#include <utility>

#include "pairing/secret_service_items.h"
#include "pairing/secret_service_session.h"

namespace uvo {

// The right to use the session and its context, held by one call at a time.
class SecretServiceKeychain::Turn {
 public:
  // Only take_turn builds a Turn, after setting busy_. Pushing the context makes the session's
  // signals and callbacks arrive on context_ while this thread holds the turn.
  explicit Turn(SecretServiceKeychain* keychain) : keychain_(keychain) {
    g_main_context_push_thread_default(keychain_->context_);
    // What arrived for libsecret's objects since the last turn.
    while (g_main_context_iteration(keychain_->context_, FALSE)) {
    }
  }
  // A move leaves the source null, so only one destructor gives the turn back when a Result<Turn>
  // is passed along.
  Turn(Turn&& other) noexcept : keychain_(std::exchange(other.keychain_, nullptr)) {}
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;
  Turn& operator=(Turn&&) = delete;
  ~Turn() {
    if (keychain_ == nullptr)
      return;
    // The context is popped before busy_ is cleared, so the next thread pushes it only after this
    // one has let go.
    g_main_context_pop_thread_default(keychain_->context_);
    {
      std::lock_guard lock(keychain_->mutex_);
      keychain_->busy_ = false;
    }
    keychain_->turn_ended_.notify_one();
  }

 private:
  SecretServiceKeychain* keychain_;
};

// The same keychain, its calls made with the prompts withheld.
class SecretServiceKeychain::WithoutPrompts final : public Keychain {
 public:
  explicit WithoutPrompts(SecretServiceKeychain& keychain) : keychain_(keychain) {}

  Result<std::optional<Bytes>> load_item(KeychainItem item, KeychainDeadline deadline) override {
    return keychain_.load(item, deadline, Prompts::Withheld);
  }
  Result<void> store_item(KeychainItem item, const Key32& secret,
                          KeychainDeadline deadline) override {
    return keychain_.store(item, secret, deadline, Prompts::Withheld);
  }
  Result<void> remove_item(KeychainItem item, KeychainDeadline deadline) override {
    return keychain_.remove(item, deadline, Prompts::Withheld);
  }
  void cancel_waits() override { keychain_.cancel_waits(); }
  std::chrono::steady_clock::duration prompt_time() const override {
    return keychain_.prompt_time();
  }
  bool store_may_land(KeychainItem item) const override { return keychain_.store_may_land(item); }

 private:
  SecretServiceKeychain& keychain_;
};

SecretServiceKeychain::SecretServiceKeychain(std::chrono::milliseconds prompt_wait)
    : cancellable_(g_cancellable_new()),
      context_(g_main_context_new()),
      prompt_wait_(prompt_wait),
      without_prompts_(std::make_unique<WithoutPrompts>(*this)) {}

// The context is pushed while the session is dropped, so callbacks that the teardown and the
// cancellation cause are dispatched on context_ by the loop below.
SecretServiceKeychain::~SecretServiceKeychain() {
  // Ends what an abandoned call left running, then lets its callbacks run.
  g_cancellable_cancel(cancellable_);
  g_main_context_push_thread_default(context_);
  session_.reset();
  while (g_main_context_iteration(context_, FALSE)) {
  }
  g_main_context_pop_thread_default(context_);
  g_main_context_unref(context_);
  g_object_unref(cancellable_);
}

Keychain& SecretServiceKeychain::without_prompts() {
  return *without_prompts_;
}

std::chrono::steady_clock::duration SecretServiceKeychain::prompt_time() const {
  std::lock_guard lock(mutex_);
  return prompt_time_;
}

bool SecretServiceKeychain::store_may_land(KeychainItem item) const {
  std::lock_guard lock(mutex_);
  // store_may_land_ has two entries, indexed by the item's enum value.
  return store_may_land_[static_cast<int>(item)];
}

// Nothing here clears cancelled_, so every later take_turn fails. notify_all wakes every thread
// waiting for a turn, and the cancellable ends a GLib wait already under way.
void SecretServiceKeychain::cancel_waits() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  turn_ended_.notify_all();
  g_cancellable_cancel(cancellable_);
}

Result<SecretServiceKeychain::Turn> SecretServiceKeychain::take_turn(KeychainDeadline deadline) {
  std::unique_lock lock(mutex_);
  // The predicate makes wait_until return false only when the deadline passed with the turn still
  // busy and no cancellation.
  if (!turn_ended_.wait_until(lock, deadline, [&] { return !busy_ || cancelled_; }))
    return fail(std::string("Timeout was reached while another keychain call was running"));
  if (cancelled_)
    return fail(std::string("Operation was cancelled"));
  busy_ = true;
  // The mutex is released before the Turn drains the context, so prompt_time and store_may_land
  // need not wait for that drain.
  lock.unlock();
  return Turn(this);
}

template <class T, class Operation>
Result<T> SecretServiceKeychain::on_session(KeychainDeadline deadline, Prompts prompts,
                                            Operation operation, bool* unanswered) {
  auto turn = take_turn(deadline);
  if (!turn)
    return turn.failure();
  // What the prompts waited for their user moves the deadline on.
  const KeychainDeadline asked = deadline;
  auto count_prompt_time = [&] {
    std::lock_guard lock(mutex_);
    prompt_time_ += deadline - asked;
  };
  // At most two passes: a second only when the first failure was gone. On the second pass every
  // failure returns.
  for (int attempt = 0;; ++attempt) {
    if (!session_) {
      auto opened = SecretServiceSession::open(cancellable_, deadline);
      // A failure to open returns before `unanswered` is set, so the store's flag stays unchanged.
      if (!opened) {
        count_prompt_time();
        return opened.failure();
      }
      session_ = std::move(*opened);
    }
    SecretServiceItems items(*session_, prompts, prompt_wait_, deadline);
    SessionResult<T> done = operation(items);
    if (done) {
      count_prompt_time();
      return std::move(*done);
    }
    // A gone session is dropped even on the last pass, so the next call opens a fresh one.
    if (done.error().gone)
      session_.reset();
    if (!done.error().gone || attempt > 0) {
      count_prompt_time();
      if (unanswered != nullptr)
        *unanswered = done.error().unanswered;
      return fail(std::move(done).error().text);
    }
  }
}

Result<std::optional<Bytes>> SecretServiceKeychain::load(KeychainItem item,
                                                         KeychainDeadline deadline,
                                                         Prompts prompts) {
  return on_session<std::optional<Bytes>>(
      deadline, prompts, [&](SecretServiceItems& items) { return items.load(item); });
}

// A store that the keyring never answered may be carried out later. A
// keyring takes its calls in order, so the answer to a later store of the
// item means that the one before it has been carried out or dropped.
Result<void> SecretServiceKeychain::store(KeychainItem item, const Key32& secret,
                                          KeychainDeadline deadline, Prompts prompts) {
  bool unanswered = false;
  auto stored = on_session<Unit>(
      deadline, prompts, [&](SecretServiceItems& items) { return items.store(item, secret); },
      &unanswered);
  // A success clears the flag. An unanswered failure sets it, since the keyring may still carry
  // that store out. An answered failure leaves it as it was.
  if (stored || unanswered) {
    std::lock_guard lock(mutex_);
    store_may_land_[static_cast<int>(item)] = !stored;
  }
  if (!stored)
    return stored.failure();
  return {};
}

Result<void> SecretServiceKeychain::remove(KeychainItem item, KeychainDeadline deadline,
                                           Prompts prompts) {
  auto removed = on_session<Unit>(deadline, prompts,
                                  [&](SecretServiceItems& items) { return items.remove(item); });
  if (!removed)
    return removed.failure();
  return {};
}

Result<std::optional<Bytes>> SecretServiceKeychain::load_item(KeychainItem item,
                                                              KeychainDeadline deadline) {
  return load(item, deadline, Prompts::Shown);
}

Result<void> SecretServiceKeychain::store_item(KeychainItem item, const Key32& secret,
                                               KeychainDeadline deadline) {
  return store(item, secret, deadline, Prompts::Shown);
}

Result<void> SecretServiceKeychain::remove_item(KeychainItem item, KeychainDeadline deadline) {
  return remove(item, deadline, Prompts::Shown);
}

}  // namespace uvo
