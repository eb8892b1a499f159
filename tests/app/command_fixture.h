// A command layer on a fresh data directory with an in-memory keychain and a
// window-less host, for tests that call commands directly. After each test
// the data directory is searched for the identity secret, raw and as
// base64url: no file may ever hold it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/command_runtime.h"
#include "app/managed_states.h"
#include "base/bytes.h"
#include "pairing/memory_keychain.h"
#include "pairing/x25519.h"
#include "tests/app/headless_host.h"
#include "tests/support/test_files.h"

namespace uvo::testing {

struct Answer {
  bool ok = false;
  std::string text;  // the JSON value, or the failure text

  bool operator==(const Answer&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Answer& answer) {
  return out << (answer.ok ? "ok " : "error ") << answer.text;
}

inline Answer ok(std::string json) {
  return {true, std::move(json)};
}
inline Answer error(std::string text) {
  return {false, std::move(text)};
}

class FutureReply final : public Reply {
 public:
  std::future<Answer> answer() { return promise_.get_future(); }
  void resolve(std::string json_text) override { promise_.set_value(ok(std::move(json_text))); }
  void reject(std::string text) override { promise_.set_value(error(std::move(text))); }

 private:
  std::promise<Answer> promise_;
};

using test::read_file;
using test::ScratchFolder;
using test::write_file;

// A peer as the pairing commands store it, made from a fresh key pair.
StoredPeer make_peer(const std::string& name, const Key32& public_key);
Key32 fresh_public_key();

// Every file under `folder` that holds `needle`.
std::vector<std::filesystem::path> files_containing(const std::filesystem::path& folder,
                                                    const std::string& needle);

// Whether `keychain` holds exactly the identity item, holding the secret of
// the key that the peers.json at `peers` names.
::testing::AssertionResult holds_only_the_identity_of(const MemoryKeychain& keychain,
                                                      const std::filesystem::path& peers);

// One device: a data directory, its host and its command layer.
class Device {
 public:
  // The network settings default to none: relay commands fail on the name.
  explicit Device(NetworkSettings network = {}, PairingTiming timing = {});
  ~Device();

  const std::filesystem::path& data_dir() const { return dir_.path(); }
  std::filesystem::path peers_path() const { return data_dir() / "peers.json"; }
  HeadlessHost& host() { return *host_; }
  CommandRuntime& layer() { return *layer_; }
  MemoryKeychain& keychain() { return *keychain_; }

  Result<void> start();
  // Ends the command layer and starts a new one on the same data directory
  // and keychain, as the next launch of the app would: all it knows then is
  // what the files and the keychain hold.
  Result<void> restart();
  // Calls a command and waits for its answer; an unknown name is reported
  // as the error "unknown command".
  Answer call(const std::string& name, const std::string& args_json = "{}");
  std::shared_ptr<PeerState> peer_state() { return host_->states().get<PeerState>(); }
  std::shared_ptr<ChatState> chat_state() { return host_->states().get<ChatState>(); }

  // Runs before each store of the keychain, on the storing thread; a failure
  // it returns is the store's, and the item stays as it was.
  using KeychainStoreHook = std::function<Result<void>()>;
  void before_keychain_stores(KeychainStoreHook hook);

  // Files of the data directory that hold the keychain's secret in the clear.
  std::vector<std::filesystem::path> leaked_secret_files() const;
  // Whether the keychain holds exactly the identity item, holding the secret
  // of the key that peers.json names.
  ::testing::AssertionResult holds_only_the_stored_identity() const;

 private:
  std::shared_ptr<CommandRuntime> make_layer();

  ScratchFolder dir_;
  NetworkSettings network_;
  PairingTiming timing_;
  std::unique_ptr<HeadlessHost> host_;
  std::shared_ptr<MemoryKeychain> keychain_ = std::make_shared<MemoryKeychain>();
  std::shared_ptr<KeychainStoreHook> store_hook_ = std::make_shared<KeychainStoreHook>();
  std::shared_ptr<CommandRuntime> layer_;
};

// A folder where a store's temporary file goes: every write of it fails.
class BlockedWrites {
 public:
  BlockedWrites(const Device& device, const char* file)
      : blocker_(device.data_dir() / (std::string(file) + ".tmp")) {
    std::filesystem::create_directory(blocker_);
  }
  ~BlockedWrites() { lift(); }
  void lift() { std::filesystem::remove(blocker_); }

 private:
  std::filesystem::path blocker_;
};

// A test with one started device, checked for leaked secrets at the end.
class CommandTest : public ::testing::Test {
 protected:
  // Runs before start-up, to place store files in the data directory.
  virtual void prepare() {}
  void SetUp() override {
    prepare();
    auto started = device.start();
    ASSERT_TRUE(started.ok()) << started.error();
  }
  void TearDown() override { EXPECT_TRUE(device.leaked_secret_files().empty()); }

  Answer call(const std::string& name, const std::string& args_json = "{}") {
    return device.call(name, args_json);
  }

  Device device;
};

}  // namespace uvo::testing
