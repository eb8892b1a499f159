// The one thread that makes the command layer's keychain calls, one job at a
// time, in the order they came. A keychain call blocks while the keyring
// waits for its user, or while it does not answer at all, so a command hands
// its keychain work here and waits without holding a worker: the commands
// that need no keychain go on meanwhile. One job at a time also means that
// two commands never make two identities, and that an identity import's
// steps never interleave with another command's use of the identity.
//
// A job carries a deadline. Its keychain calls end by then, but for the
// waits on prompts that the keyring shows its user, which no call of the job
// counts (see JobKeychain); a job that is still queued by then is not run,
// and its command fails with kKeychainBusyText.
//
// Once the user has dismissed the keyring's prompt, or left it unanswered,
// the jobs that the page's own timers start run without prompts: a call that
// would need one fails at once with kKeyringLockedText, and the user is not
// asked every time a timer fires. A job for something the user does asks
// again; once a call gets the keychain's answer, the timers' jobs may prompt
// again too (the user may also have unlocked the keyring elsewhere).
//
// Threads: run from any coroutine; close from any thread but the lane's own.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "base/result.h"
#include "pairing/keychain.h"

namespace uvo {

inline constexpr std::string_view kKeychainBusyText =
    "keychain: busy with an earlier request that has not ended; try again";

// Who a job works for: something the user just did, or the page's timers.
enum class KeychainCaller { User, Timer };

class KeychainLane {
 public:
  template <class T>
  using Job = std::function<Result<T>(Keychain& keychain, KeychainDeadline deadline)>;

  // Each job's deadline lies `wait` after it was asked for.
  KeychainLane(Keychain& keychain, std::chrono::steady_clock::duration wait);
  ~KeychainLane();
  KeychainLane(const KeychainLane&) = delete;
  KeychainLane& operator=(const KeychainLane&) = delete;

  // The job's answer, once it has run on the lane.
  template <class T>
  asio::awaitable<Result<T>> run(Job<T> job, KeychainCaller caller = KeychainCaller::User);

  // Turns the queued jobs away, and every later one, with the stopped
  // runtime's text, and waits for the running one to end.
  void close();

 private:
  // One job, with the two ways it can be answered: by running it, or by a
  // failure text without running it. Exactly one of them happens.
  class Ticket {
   public:
    Ticket(KeychainDeadline deadline, KeychainCaller caller, std::function<void(Keychain&)> run,
           std::function<void(std::string)> refuse)
        : deadline_(deadline), caller_(caller), run_(std::move(run)), refuse_(std::move(refuse)) {}
    KeychainDeadline deadline() const { return deadline_; }
    KeychainCaller caller() const { return caller_; }
    // Runs the job, unless it was answered already.
    void run(Keychain& keychain);
    // Answers with `text`, unless the job was answered or has started.
    void refuse(std::string text);
    // Called once the job is answered, however.
    void on_answered(std::function<void()> then);

   private:
    bool claim();
    void answered();

    const KeychainDeadline deadline_;
    const KeychainCaller caller_;
    std::function<void(Keychain&)> run_;
    std::function<void(std::string)> refuse_;
    std::function<void()> then_;
    std::mutex mutex_;
    bool claimed_ = false;
  };

  // Resumes the waiting coroutine once, on its own executor.
  template <class Handler, class T>
  class Resume {
   public:
    explicit Resume(Handler handler) : handler_(std::move(handler)) {}
    void operator()(Result<T> answer) {
      auto executor = asio::get_associated_executor(*handler_);
      asio::post(executor, [handler = std::move(*handler_), answer = std::move(answer)]() mutable {
        std::move(handler)(std::move(answer));
      });
      handler_.reset();
    }

   private:
    std::optional<Handler> handler_;
  };

  // Queues the ticket, and refuses it at its deadline if it has not started.
  void enqueue(std::shared_ptr<Ticket> ticket, const asio::any_io_executor& executor);
  void serve();
  // Runs the job with the keychain that its caller may use now.
  void run_job(Ticket& ticket);

  Keychain& keychain_;
  const std::chrono::steady_clock::duration wait_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<Ticket>> queued_;
  bool closed_ = false;
  // The user turned the keyring's prompt down; the lane's thread only.
  bool prompt_declined_ = false;
  std::thread thread_;
};

template <class T>
asio::awaitable<Result<T>> KeychainLane::run(Job<T> job, KeychainCaller caller) {
  const KeychainDeadline deadline = std::chrono::steady_clock::now() + wait_;
  auto executor = co_await asio::this_coro::executor;
  auto initiate = [&](auto handler) {
    auto resume = std::make_shared<Resume<decltype(handler), T>>(std::move(handler));
    auto ticket = std::make_shared<Ticket>(
        deadline, caller,
        [resume, job = std::move(job), deadline](Keychain& keychain) {
          (*resume)(job(keychain, deadline));
        },
        [resume](std::string text) { (*resume)(fail(std::move(text))); });
    enqueue(std::move(ticket), executor);
  };
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Result<T>)>(
      initiate, asio::use_awaitable);
}

}  // namespace uvo
