// A keychain call can wait for the user without end (the keyring's password
// prompt at the first launch), or for a keyring that does not answer at all.
// Meanwhile the command that the main thread answers, and the commands that
// need no key, still answer; a keyring that does not answer costs a command
// that needs it no more than its keychain wait, and costs the device nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include <nlohmann/json.hpp>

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

// A keychain that stops answering on request, as a keyring stopped with
// SIGSTOP: each call waits until its deadline and fails as a D-Bus call that
// timed out. The stores asked for meanwhile are carried out once it answers
// again, as the service carries out the calls it had queued.
class StallingKeychain final : public Keychain {
 public:
  Result<std::optional<Bytes>> load_item(KeychainItem item, KeychainDeadline deadline) override {
    if (stalled_until(deadline))
      return fail(std::string(kTimedOut));
    return inner_.load_item(item, deadline);
  }
  Result<void> store_item(KeychainItem item, const Key32& secret,
                          KeychainDeadline deadline) override {
    {
      std::lock_guard lock(mutex_);
      stalled_ = stalled_ || stall_at_store_of_ == item;
      changed_.notify_all();
    }
    if (stalled_until(deadline)) {
      std::lock_guard lock(mutex_);
      late_stores_.emplace_back(item, secret);
      return fail(std::string(kTimedOut));
    }
    return inner_.store_item(item, secret, deadline);
  }
  Result<void> remove_item(KeychainItem item, KeychainDeadline deadline) override {
    if (stalled_until(deadline))
      return fail(std::string(kTimedOut));
    return inner_.remove_item(item, deadline);
  }

  // Stops answering from the next store of `item` on, that store included.
  void stall_at_next_store_of(KeychainItem item) {
    std::lock_guard lock(mutex_);
    stall_at_store_of_ = item;
  }
  // Waits until it has stopped answering.
  bool wait_until_stalled() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] { return stalled_; });
  }
  // Answers again, carrying out the stores it had queued first.
  void go_on() {
    std::lock_guard lock(mutex_);
    for (const auto& [item, secret] : late_stores_)
      (void)inner_.store_item(item, secret, keychain_deadline());
    late_stores_.clear();
    stalled_ = false;
    stall_at_store_of_.reset();
    changed_.notify_all();
  }
  MemoryKeychain& inner() { return inner_; }

  static constexpr std::string_view kTimedOut = "Timeout was reached";

 private:
  // True when the call found the keychain stalled and waited for its deadline.
  bool stalled_until(KeychainDeadline deadline) {
    std::unique_lock lock(mutex_);
    if (!stalled_)
      return false;
    changed_.wait_until(lock, deadline, [&] { return !stalled_; });
    return true;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool stalled_ = false;
  std::optional<KeychainItem> stall_at_store_of_;
  std::vector<std::pair<KeychainItem, Key32>> late_stores_;
  MemoryKeychain inner_;
};

class StalledKeychainTest : public ::testing::Test {
 protected:
  static constexpr auto kKeychainWait = 2s;

  void SetUp() override {
    auto keychain = std::make_unique<StallingKeychain>();
    keychain_ = keychain.get();
    runtime_ = CommandRuntime::create(std::move(keychain), {}, 2,
                                      PairingTiming{.keychain_wait = kKeychainWait});
    ASSERT_TRUE(runtime_->setup(host_).ok());
  }
  void TearDown() override { keychain_->go_on(); }

  std::future<Answer> dispatch(const std::string& name, const std::string& args = "{}") {
    auto reply = std::make_shared<FutureReply>();
    auto answer = reply->answer();
    runtime_->dispatch(Invocation{name, args, reply}, host_);
    return answer;
  }
  Answer call(const std::string& name, const std::string& args = "{}") {
    return dispatch(name, args).get();
  }

  ScratchFolder dir_;
  HeadlessHost host_{dir_.path()};
  StallingKeychain* keychain_ = nullptr;
  std::shared_ptr<CommandRuntime> runtime_;
};

// Two workers, both of whose commands need the stalled keychain: the import
// and the key's reader each fail within their wait with the keychain's text,
// while the commands that need no keychain answer at once. The store that the
// keychain carries out late leaves its identity item holding the backup's
// secret while peers.json names the old key; the next use puts the kept
// secret back, with no backup.
TEST_F(StalledKeychainTest, CommandsThatNeedItFailInTimeAndTheLateStoreCostsNothing) {
  const Answer own_key = call("pairing_own_public_hex");
  ASSERT_TRUE(own_key.ok) << own_key.text;
  Device other;
  ASSERT_TRUE(other.start().ok());
  ASSERT_TRUE(other.call("pairing_own_public_hex").ok);
  const std::string passphrase = "correct horse battery staple";
  Answer backup =
      other.call("export_identity_backup", nlohmann::json{{"passphrase", passphrase}}.dump());
  ASSERT_TRUE(backup.ok) << backup.text;
  const std::string import_args = nlohmann::json{
      {"envelopeJson", nlohmann::json::parse(backup.text)},
      {"passphrase", passphrase}}.dump();

  // The import reads and keeps the old secret, then the keychain stops as it
  // is asked to take the backup's.
  keychain_->stall_at_next_store_of(KeychainItem::Identity);
  const auto started = std::chrono::steady_clock::now();
  auto imported = dispatch("import_identity_backup", import_args);
  ASSERT_TRUE(keychain_->wait_until_stalled());
  auto key_read = dispatch("pairing_own_public_hex");
  const auto prompt = std::chrono::steady_clock::now() + 1s;
  for (const char* name : {"pairing_peers_list", "identity_backup_status"}) {
    auto answer = dispatch(name);
    ASSERT_EQ(answer.wait_until(prompt), std::future_status::ready) << name;
    EXPECT_TRUE(answer.get().ok) << name;
  }
  auto history = dispatch("chat_get_history", R"({"peerId":"ab"})");
  ASSERT_EQ(history.wait_until(prompt), std::future_status::ready);
  EXPECT_EQ(history.get(), ok("[]"));

  const auto bound = started + kKeychainWait + 1s;
  ASSERT_EQ(imported.wait_until(bound), std::future_status::ready);
  ASSERT_EQ(key_read.wait_until(bound), std::future_status::ready);
  const Answer import_answer = imported.get();
  const Answer read_answer = key_read.get();
  EXPECT_EQ(import_answer, error("keychain store: Timeout was reached"));
  EXPECT_FALSE(read_answer.ok);
  EXPECT_TRUE(read_answer.text.starts_with("keychain")) << read_answer.text;

  keychain_->go_on();
  ASSERT_TRUE(keychain_->inner().item(KeychainItem::Kept));
  EXPECT_NE(keychain_->inner().item(), keychain_->inner().item(KeychainItem::Kept))
      << "the late store did not land";
  EXPECT_EQ(call("pairing_own_public_hex"), own_key);
  EXPECT_FALSE(keychain_->inner().item(KeychainItem::Kept));
}

}  // namespace
}  // namespace uvo::testing
