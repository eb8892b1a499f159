/*
 * Works as an asynchronous mutex for coroutines. enter takes the gate at once when it is free;
 * otherwise it suspends, with its completion handler wrapped in a Waiter and queued in arrival
 * order. leave hands the gate straight to the front waiter, and close wakes every queued waiter
 * with false. Each wake is posted to the handler's own executor and made outside the mutex.
 */
#include "app/serial_gate.h"

#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace uvo {

namespace {

template <class Handler>
class HandlerWaiter final : public SerialGate::Waiter {
 public:
  explicit HandlerWaiter(Handler handler) : handler_(std::move(handler)) {}

  void wake(bool admitted) override {
    auto executor = asio::get_associated_executor(handler_);
    // Posting, rather than calling, keeps the waiter from resuming inside leave or close on the
    // thread that woke it.
    asio::post(executor, [handler = std::move(handler_), admitted]() mutable {
      std::move(handler)(admitted);
    });
  }

 private:
  Handler handler_;
};

}  // namespace

SerialGate::Turn::Turn(Turn&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}

SerialGate::Turn::~Turn() {
  if (gate_ != nullptr)
    gate_->leave();
}

SerialGate::~SerialGate() = default;

asio::awaitable<std::optional<SerialGate::Turn>> SerialGate::enter() {
  {
    std::lock_guard lock(mutex_);
    if (closed_)
      co_return std::nullopt;
    if (!held_) {
      held_ = true;
      co_return Turn(this);
    }
  }
  auto initiate = [this](auto handler) {
    wait(std::make_unique<HandlerWaiter<decltype(handler)>>(std::move(handler)));
  };
  // The handler's single bool argument becomes the value of this co_await.
  bool admitted = co_await asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(
      initiate, asio::use_awaitable);
  if (!admitted)
    co_return std::nullopt;
  co_return Turn(this);
}

// The gate may have come free, or been closed, since enter looked.
void SerialGate::wait(std::unique_ptr<Waiter> waiter) {
  std::unique_lock lock(mutex_);
  if (!closed_ && held_) {
    waiting_.push_back(std::move(waiter));
    return;
  }
  const bool admitted = !closed_;
  if (admitted)
    held_ = true;
  lock.unlock();
  waiter->wake(admitted);
}

void SerialGate::leave() {
  std::unique_lock lock(mutex_);
  if (waiting_.empty()) {
    held_ = false;
    return;
  }
  // held_ stays true here because ownership passes directly to the next waiter, so no new enter
  // can slip in between.
  std::unique_ptr<Waiter> next = std::move(waiting_.front());
  waiting_.pop_front();
  lock.unlock();
  next->wake(true);
}

void SerialGate::close() {
  std::deque<std::unique_ptr<Waiter>> turned_away;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    turned_away.swap(waiting_);
  }
  for (auto& waiter : turned_away)
    waiter->wake(false);
}

}  // namespace uvo
