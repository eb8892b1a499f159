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
  explicit Turn(SecretServiceKeychain* keychain) : keychain_(keychain) {
    g_main_context_push_thread_default(keychain_->context_);
    // What arrived for libsecret's objects since the last turn.
    while (g_main_context_iteration(keychain_->context_, FALSE)) {
    }
  }
  Turn(Turn&& other) noexcept : keychain_(std::exchange(other.keychain_, nullptr)) {}
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;
  Turn& operator=(Turn&&) = delete;
  ~Turn() {
    if (keychain_ == nullptr)
      return;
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

SecretServiceKeychain::SecretServiceKeychain(std::chrono::milliseconds prompt_wait)
    : cancellable_(g_cancellable_new()),
      context_(g_main_context_new()),
      prompt_wait_(prompt_wait) {}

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
  if (!turn_ended_.wait_until(lock, deadline, [&] { return !busy_ || cancelled_; }))
    return fail(std::string("Timeout was reached while another keychain call was running"));
  if (cancelled_)
    return fail(std::string("Operation was cancelled"));
  busy_ = true;
  lock.unlock();
  return Turn(this);
}

template <class T, class Operation>
Result<T> SecretServiceKeychain::on_session(KeychainDeadline deadline, Operation operation) {
  auto turn = take_turn(deadline);
  if (!turn)
    return turn.failure();
  for (int attempt = 0;; ++attempt) {
    if (!session_) {
      auto opened = SecretServiceSession::open(cancellable_, deadline);
      if (!opened)
        return opened.failure();
      session_ = std::move(*opened);
    }
    SecretServiceItems items(*session_, prompt_wait_, deadline);
    SessionResult<T> done = operation(items);
    if (done)
      return std::move(*done);
    if (done.error().gone)
      session_.reset();
    if (!done.error().gone || attempt > 0)
      return fail(std::move(done).error().text);
  }
}

Result<std::optional<Bytes>> SecretServiceKeychain::load_item(KeychainItem item,
                                                              KeychainDeadline deadline) {
  return on_session<std::optional<Bytes>>(
      deadline, [&](SecretServiceItems& items) { return items.load(item); });
}

Result<void> SecretServiceKeychain::store_item(KeychainItem item, const Key32& secret,
                                               KeychainDeadline deadline) {
  auto stored = on_session<Unit>(
      deadline, [&](SecretServiceItems& items) { return items.store(item, secret); });
  if (!stored)
    return stored.failure();
  return {};
}

Result<void> SecretServiceKeychain::remove_item(KeychainItem item, KeychainDeadline deadline) {
  auto removed =
      on_session<Unit>(deadline, [&](SecretServiceItems& items) { return items.remove(item); });
  if (!removed)
    return removed.failure();
  return {};
}

}  // namespace uvo
