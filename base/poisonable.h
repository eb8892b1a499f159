// A value behind an ordinary blocking mutex that is marked broken for good
// when work under it ends abnormally: a holder that leaves by an exception
// may have left the value half changed, so every later attempt to take the
// lock fails instead of working on it.
//
// Threads: any thread may lock; a Guard belongs to the thread that took it.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "base/result.h"

namespace uvo {

// The placeholder text of a broken lock's error.
inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

template <class T>
class Poisonable {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ == nullptr)
        return;
      if (std::uncaught_exceptions() > exceptions_)
        owner_->poisoned_.store(true);
      owner_->mutex_.unlock();
    }

    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }

   private:
    friend class Poisonable;
    explicit Guard(Poisonable* owner) : owner_(owner), exceptions_(std::uncaught_exceptions()) {}

    Poisonable* owner_;
    int exceptions_;
  };

  explicit Poisonable(T value) : value_(std::move(value)) {}

  // Takes the lock; fails with the placeholder text once the lock is broken.
  Result<Guard> lock() {
    mutex_.lock();
    if (poisoned_.load()) {
      mutex_.unlock();
      return fail(std::string(kPoisonedLock));
    }
    return Guard(this);
  }

  // Marks the lock broken, as an abnormal end under it does.
  void poison() { poisoned_.store(true); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace uvo
