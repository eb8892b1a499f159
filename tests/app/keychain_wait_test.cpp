// A keychain call can wait for the user without end (the keyring's password
// prompt at the first launch). Meanwhile the command that the main thread
// answers, and the commands that need no key, still answer.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "app/command_runtime.h"
#include "base/base64url.h"
#include "base/hex.h"
#include "pairing/memory_keychain.h"
#include "tests/app/command_fixture.h"

namespace uvo::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kDeadline = 30s;

// Holds every call until the test opens it, as libsecret holds one until its
// prompt is answered.
class GatedKeychain final : public Keychain {
 public:
  Result<std::optional<Bytes>> load_item(KeychainItem item, KeychainDeadline deadline) override {
    pass();
    return inner_.load_item(item, deadline);
  }
  Result<void> store_item(KeychainItem item, const Key32& secret,
                          KeychainDeadline deadline) override {
    pass();
    return inner_.store_item(item, secret, deadline);
  }
  Result<void> remove_item(KeychainItem item, KeychainDeadline deadline) override {
    pass();
    return inner_.remove_item(item, deadline);
  }

  bool wait_for_a_caller() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] { return waiting_ > 0; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  const MemoryKeychain& inner() const { return inner_; }

 private:
  void pass() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    --waiting_;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool open_ = false;
  MemoryKeychain inner_;
};

class KeychainWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto keychain = std::make_unique<GatedKeychain>();
    keychain_ = keychain.get();
    runtime_ = CommandRuntime::create(std::move(keychain), {}, 4);
    ASSERT_TRUE(runtime_->setup(host_).ok());
  }
  // A test that fails with the gate shut leaves no command waiting.
  void TearDown() override { keychain_->open(); }

  std::future<Answer> dispatch(const std::string& name) {
    auto reply = std::make_shared<FutureReply>();
    auto answer = reply->answer();
    runtime_->dispatch(Invocation{name, "{}", reply}, host_);
    return answer;
  }
  // From a thread of its own: a command that the caller's thread answers
  // would otherwise hang the test itself.
  std::future<Answer> dispatch_elsewhere(const std::string& name) {
    return std::async(std::launch::async, [this, name] { return dispatch(name).get(); });
  }

  ScratchFolder dir_;
  HeadlessHost host_{dir_.path()};
  GatedKeychain* keychain_ = nullptr;
  std::shared_ptr<CommandRuntime> runtime_;
};

TEST_F(KeychainWaitTest, OtherCommandsAnswerWhileTheFirstIdentityWaitsForTheKeychain) {
  auto own_key = dispatch("pairing_own_public_hex");
  ASSERT_TRUE(keychain_->wait_for_a_caller());

  auto status = dispatch_elsewhere("identity_backup_status");
  auto peers = dispatch_elsewhere("pairing_peers_list");
  const bool status_answered = status.wait_for(kDeadline) == std::future_status::ready;
  const bool peers_answered = peers.wait_for(kDeadline) == std::future_status::ready;
  const bool own_key_waited = own_key.wait_for(0s) == std::future_status::timeout;
  keychain_->open();
  EXPECT_TRUE(status_answered) << "the main thread's command waited for the keychain";
  EXPECT_TRUE(peers_answered);
  EXPECT_TRUE(own_key_waited);
  EXPECT_EQ(status.get(),
            ok(R"({"has_identity":false,"has_never_backed_up":true,"last_backup_at":"",)"
               R"("peer_count":0})"));
  EXPECT_EQ(peers.get(), ok("[]"));

  Answer made = own_key.get();
  ASSERT_TRUE(made.ok) << made.text;
  EXPECT_EQ(keychain_->inner().stores(), 1);
  auto store = read_peer_store(read_file(dir_.path() / "peers.json"));
  ASSERT_TRUE(store && store->own_identity);
  EXPECT_EQ(made.text, "\"" + to_hex(*b64url_decode(store->own_identity->public_key)) + "\"");
}

}  // namespace
}  // namespace uvo::testing
