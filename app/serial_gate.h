// Lets one coroutine through at a time. The others wait in the order they
// came, each suspended until its turn is posted to its own executor, so a
// waiter holds no thread and never a lock across its wait. Once closed, the
// gate turns every waiter and every later comer away while the one inside
// finishes, so a stopping runtime waits for one holder, not for a queue.
//
// Threads: enter, close and a Turn's end from any thread.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include <asio/awaitable.hpp>

namespace uvo {

class SerialGate {
 public:
  // Held by the one inside; its end lets the next waiter in.
  class Turn {
   public:
    Turn(Turn&& other) noexcept;
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    Turn& operator=(Turn&&) = delete;
    ~Turn();

   private:
    friend class SerialGate;
    explicit Turn(SerialGate* gate) : gate_(gate) {}

    SerialGate* gate_;
  };

  // Someone waiting for a turn, in whatever form its coroutine waits.
  class Waiter {
   public:
    virtual ~Waiter() = default;
    // Resumes the waiter on its executor, inside the gate or turned away.
    virtual void wake(bool admitted) = 0;
  };

  SerialGate() = default;
  ~SerialGate();
  SerialGate(const SerialGate&) = delete;
  SerialGate& operator=(const SerialGate&) = delete;

  // The turn once every earlier comer has left; nothing once closed.
  asio::awaitable<std::optional<Turn>> enter();
  // Turns away those waiting and all who come later.
  void close();

 private:
  void wait(std::unique_ptr<Waiter> waiter);
  void leave();

  std::mutex mutex_;
  bool held_ = false;
  bool closed_ = false;
  std::deque<std::unique_ptr<Waiter>> waiting_;
};

}  // namespace uvo
