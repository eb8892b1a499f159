/*
 * Runs keychain jobs on one thread in queue order, answering each ticket exactly once: by running
 * it, or by refusing it when its deadline timer fires first, when it is still queued at its
 * deadline, or when the lane closes. A ticket's on_answered hook cancels its deadline timer.
 * Across jobs the lane remembers whether a prompt was declined.
 */
#include "app/keychain_lane.h"

#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include "app/command_call.h"
#include "app/guarded_step.h"
#include "app/keychain_job.h"

namespace uvo {

bool KeychainLane::Ticket::claim() {
  std::lock_guard lock(mutex_);
  // The first claim wins: once a run has claimed, a deadline refusal does nothing, and once a
  // refusal has claimed, the run skips the job.
  return !std::exchange(claimed_, true);
}

void KeychainLane::Ticket::answered() {
  std::function<void()> then;
  {
    std::lock_guard lock(mutex_);
    then = std::move(then_);
  }
  if (then)
    then();
}

void KeychainLane::Ticket::run(Keychain& keychain) {
  if (!claim())
    return;
  try {
    run_(keychain);
  } catch (...) {
    // An escaped exception still answers the waiting coroutine, with the "internal bug" text.
    refuse_(escaped_exception_text(std::current_exception()));
  }
  answered();
}

void KeychainLane::Ticket::refuse(std::string text) {
  if (!claim())
    return;
  refuse_(std::move(text));
  answered();
}

void KeychainLane::Ticket::on_answered(std::function<void()> then) {
  std::lock_guard lock(mutex_);
  then_ = std::move(then);
}

KeychainLane::KeychainLane(Keychain& keychain, std::chrono::steady_clock::duration wait)
    : keychain_(keychain), wait_(wait), thread_([this] { serve(); }) {}

KeychainLane::~KeychainLane() {
  close();
}

void KeychainLane::close() {
  std::deque<std::shared_ptr<Ticket>> turned_away;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    // Swapping the queue out lets the refusals run without the lock; serve then finds the queue
    // empty and returns.
    turned_away.swap(queued_);
  }
  changed_.notify_all();
  for (auto& ticket : turned_away)
    ticket->refuse(std::string(kRuntimeStopped));
  if (thread_.joinable())
    thread_.join();
}

// The deadline's timer is cancelled once the job is answered: a pending timer
// would hold up the worker pool's join at shutdown.
void KeychainLane::enqueue(std::shared_ptr<Ticket> ticket, const asio::any_io_executor& executor) {
  auto strand = asio::make_strand(executor);
  auto timer = std::make_shared<asio::steady_timer>(strand, ticket->deadline());
  // The timer holds only a weak pointer, keeping no ticket alive; a cancelled wait arrives with an
  // error and refuses nothing.
  timer->async_wait([watched = std::weak_ptr<Ticket>(ticket)](const asio::error_code& error) {
    if (auto still = watched.lock(); still && !error)
      still->refuse(std::string(kKeychainBusyText));
  });
  // The cancel is posted onto the timer's own strand, so it never runs concurrently with the
  // timer's wait handler.
  ticket->on_answered([strand, timer] { asio::post(strand, [timer] { timer->cancel(); }); });
  {
    std::lock_guard lock(mutex_);
    if (!closed_) {
      queued_.push_back(ticket);
      changed_.notify_one();
      return;
    }
  }
  ticket->refuse(std::string(kRuntimeStopped));
}

void KeychainLane::serve() {
  for (;;) {
    std::shared_ptr<Ticket> ticket;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return closed_ || !queued_.empty(); });
      if (queued_.empty())
        return;
      ticket = std::move(queued_.front());
      queued_.pop_front();
    }
    // Its command has given up by now, or is about to.
    if (std::chrono::steady_clock::now() >= ticket->deadline()) {
      ticket->refuse(std::string(kKeychainBusyText));
      continue;
    }
    run_job(*ticket);
  }
}

void KeychainLane::run_job(Ticket& ticket) {
  // Only timer jobs go quiet; a user's job may prompt even after a decline.
  const bool quiet = prompt_declined_ && ticket.caller() == KeychainCaller::Timer;
  JobKeychain job(quiet ? keychain_.without_prompts() : keychain_, keychain_);
  ticket.run(job);
  // A job with neither flag set leaves the memory as it was.
  if (job.declined())
    prompt_declined_ = true;
  else if (job.answered())
    prompt_declined_ = false;
}

}  // namespace uvo
