// The keyring's prompt as the command layer meets it. A user who turns the
// prompt down is not asked again by what the page runs on its own timers,
// only by something they do; and the time the user takes at a prompt counts
// against no later call of the job that asked.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/command_runtime.h"
#include "pairing/memory_keychain.h"
#include "tests/app/command_fixture.h"

namespace uvo::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A keyring whose collection the test locks, as a desktop locks its login
// keyring: a call that finds it locked shows the unlock prompt, which its
// user answers after `answer_after`, accepting or dismissing it as the test
// said; the view without prompts fails such a call at once. Each call takes
// `call_time`, and one whose deadline leaves it less fails as a D-Bus call
// that timed out.
class LockedKeyring final : public Keychain {
 public:
  enum class Answer { Accept, Dismiss };
  struct Times {
    Clock::duration answer_after = 0ms;
    Clock::duration call_time = 0ms;
  };

  void lock(Answer answer) { lock(answer, Times{}); }
  void lock(Answer answer, Times times) {
    std::lock_guard lock(mutex_);
    locked_ = true;
    answer_ = answer;
    times_ = times;
  }
  int prompts() const {
    std::lock_guard lock(mutex_);
    return prompts_;
  }
  const MemoryKeychain& inner() const { return inner_; }

  Result<std::optional<Bytes>> load_item(KeychainItem item, KeychainDeadline deadline) override {
    return call(true, deadline, [&](KeychainDeadline d) { return inner_.load_item(item, d); });
  }
  Result<void> store_item(KeychainItem item, const Key32& secret,
                          KeychainDeadline deadline) override {
    return call(true, deadline,
                [&](KeychainDeadline d) { return inner_.store_item(item, secret, d); });
  }
  Result<void> remove_item(KeychainItem item, KeychainDeadline deadline) override {
    return call(true, deadline, [&](KeychainDeadline d) { return inner_.remove_item(item, d); });
  }
  Keychain& without_prompts() override { return quiet_; }
  Clock::duration prompt_time() const override {
    std::lock_guard lock(mutex_);
    return prompt_time_;
  }

 private:
  class Quiet final : public Keychain {
   public:
    explicit Quiet(LockedKeyring& keyring) : keyring_(keyring) {}
    Result<std::optional<Bytes>> load_item(KeychainItem item, KeychainDeadline deadline) override {
      return keyring_.call(false, deadline,
                           [&](KeychainDeadline d) { return keyring_.inner_.load_item(item, d); });
    }
    Result<void> store_item(KeychainItem item, const Key32& secret,
                            KeychainDeadline deadline) override {
      return keyring_.call(false, deadline, [&](KeychainDeadline d) {
        return keyring_.inner_.store_item(item, secret, d);
      });
    }
    Result<void> remove_item(KeychainItem item, KeychainDeadline deadline) override {
      return keyring_.call(false, deadline, [&](KeychainDeadline d) {
        return keyring_.inner_.remove_item(item, d);
      });
    }
    Clock::duration prompt_time() const override { return keyring_.prompt_time(); }

   private:
    LockedKeyring& keyring_;
  };

  template <class Work>
  auto call(bool may_prompt, KeychainDeadline deadline, Work work) -> decltype(work(deadline)) {
    std::unique_lock lock(mutex_);
    const Times times = times_;
    if (locked_) {
      if (!may_prompt)
        return fail(std::string(kKeyringLockedText));
      ++prompts_;
      lock.unlock();
      std::this_thread::sleep_for(times.answer_after);  // the user, reading the prompt
      lock.lock();
      // As the Secret Service keychain does: the user's time is no stall.
      prompt_time_ += times.answer_after;
      deadline += times.answer_after;
      if (answer_ == Answer::Dismiss)
        return fail(std::string(kPromptDismissedText));
      locked_ = false;
    }
    lock.unlock();
    if (deadline - Clock::now() < times.call_time) {
      std::this_thread::sleep_until(deadline);
      return fail(std::string("Timeout was reached"));
    }
    std::this_thread::sleep_for(times.call_time);
    return work(deadline);
  }

  mutable std::mutex mutex_;
  bool locked_ = false;
  Answer answer_ = Answer::Accept;
  Times times_;
  int prompts_ = 0;
  Clock::duration prompt_time_ = 0ms;
  MemoryKeychain inner_;
  Quiet quiet_{*this};
};

class KeychainPrompts : public ::testing::Test {
 protected:
  void start(Clock::duration keychain_wait = kKeychainWait) {
    auto keyring = std::make_unique<LockedKeyring>();
    keyring_ = keyring.get();
    runtime_ = CommandRuntime::create(std::move(keyring), {}, 2,
                                      PairingTiming{.keychain_wait = keychain_wait});
    ASSERT_TRUE(runtime_->setup(host_).ok());
  }

  Answer call(const std::string& name, const std::string& args = "{}") {
    auto reply = std::make_shared<FutureReply>();
    auto answer = reply->answer();
    runtime_->dispatch(Invocation{name, args, reply}, host_);
    return answer.get();
  }

  ScratchFolder dir_;
  HeadlessHost host_{dir_.path()};
  LockedKeyring* keyring_ = nullptr;
  std::shared_ptr<CommandRuntime> runtime_;
};

// The chat poll runs every 8 seconds whatever the user does. After the user
// turned the keyring's prompt down, it fails at once with the keyring's
// state; what the user does asks again, and once the keychain has answered,
// a keyring locked again (at the screen lock) is asked for once more.
TEST_F(KeychainPrompts, APromptTurnedDownIsAskedAgainOnlyForWhatTheUserDoes) {
  start();
  keyring_->lock(LockedKeyring::Answer::Dismiss);
  const Answer dismissed = error("keychain store: " + std::string(kPromptDismissedText));
  const Answer locked = error("keychain store: " + std::string(kKeyringLockedText));
  auto poll = [&] { return call("chat_fetch_relay_messages"); };

  EXPECT_EQ(poll(), dismissed);
  for (int tick = 0; tick < 3; ++tick)
    EXPECT_EQ(poll(), locked);
  EXPECT_EQ(keyring_->prompts(), 1);

  EXPECT_EQ(call("pairing_own_public_hex"), dismissed);
  EXPECT_EQ(keyring_->prompts(), 2);
  EXPECT_EQ(poll(), locked);
  EXPECT_EQ(keyring_->prompts(), 2);

  keyring_->lock(LockedKeyring::Answer::Accept);
  EXPECT_TRUE(call("pairing_own_public_hex").ok);
  EXPECT_EQ(keyring_->prompts(), 3);
  EXPECT_FALSE(poll().text.starts_with("keychain"));

  keyring_->lock(LockedKeyring::Answer::Dismiss);
  EXPECT_EQ(poll(), error("keychain load: " + std::string(kPromptDismissedText)));
  EXPECT_EQ(poll(), error("keychain load: " + std::string(kKeyringLockedText)));
  EXPECT_EQ(keyring_->prompts(), 4);
}

// An import is one job of several calls under one deadline. Its user takes
// longer at the unlock prompt than the whole deadline, and the keyring then
// takes 30 ms a call: every call after the prompt still has its time, and
// the import goes through.
TEST_F(KeychainPrompts, TheTimeAtAPromptCountsAgainstNoLaterCallOfTheJob) {
  start(500ms);
  ASSERT_TRUE(call("pairing_own_public_hex").ok);
  Device other;
  ASSERT_TRUE(other.start().ok());
  const Answer other_key = other.call("pairing_own_public_hex");
  const std::string passphrase = "correct horse battery staple";
  const Answer backup =
      other.call("export_identity_backup", nlohmann::json{{"passphrase", passphrase}}.dump());
  ASSERT_TRUE(backup.ok) << backup.text;

  keyring_->lock(LockedKeyring::Answer::Accept, {.answer_after = 700ms, .call_time = 30ms});
  const Answer imported = call("import_identity_backup",
                               nlohmann::json{{"envelopeJson", nlohmann::json::parse(backup.text)},
                                              {"passphrase", passphrase}}
                                   .dump());
  EXPECT_TRUE(imported.ok) << imported.text;
  EXPECT_EQ(keyring_->prompts(), 1);
  EXPECT_EQ(call("pairing_own_public_hex"), other_key);
  EXPECT_TRUE(holds_only_the_identity_of(keyring_->inner(), dir_.path() / "peers.json"));
}

}  // namespace
}  // namespace uvo::testing
