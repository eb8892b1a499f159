/*
 * Builds what the command tests use: peers made from a public key, a recursive search for files
 * that hold a string, and the Device that owns a scratch data directory, a host and a command
 * runtime. Every runtime the device makes reaches the same in-memory keychain and store hook
 * through a recording wrapper around SharedKeychain, so a restart replaces the runtime and the
 * host while the keychain and the hook carry over. The secret checks compare the keychain's
 * identity item, raw and base64url-encoded, with file contents, and its public key with the one
 * peers.json records.
 */
#include "tests/app/command_fixture.h"

#include "base/base64url.h"
#include "base/hex.h"
#include "tests/support/secret_ledger.h"

namespace uvo::testing {

Key32 fresh_public_key() {
  return generate_keypair().public_key;
}

StoredPeer make_peer(const std::string& name, const Key32& public_key) {
  StoredPeer peer;
  // Both the id (hex) and static_pk (base64url) are derived from the same key, so a peer's id
  // always follows from its key.
  peer.id = to_hex(public_key);
  peer.name = name;
  peer.device = name + "'s laptop";
  peer.static_pk = b64url_encode(public_key);
  peer.paired_at = "2026-01-02T03:04:05.000000000Z";
  peer.last_seen_at = "2026-01-02T03:04:05.000000000Z";
  peer.last_addrs = {"192.168.1.20:41000"};
  return peer;
}

std::vector<std::filesystem::path> files_containing(const std::filesystem::path& folder,
                                                    const std::string& needle) {
  std::vector<std::filesystem::path> found;
  std::error_code error;
  // Any error from the directory walk ends the loop, so an unreadable or missing folder yields the
  // files found so far, possibly none.
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_regular_file() && read_file(it->path()).find(needle) != std::string::npos)
      found.push_back(it->path());
  }
  return found;
}

namespace {

// The device's keychain, passed on to one command layer after another.
class SharedKeychain final : public Keychain {
 public:
  SharedKeychain(std::shared_ptr<Keychain> inner,
                 std::shared_ptr<Device::KeychainStoreHook> before_store)
      : inner_(std::move(inner)), before_store_(std::move(before_store)) {}
  Result<std::optional<Bytes>> load_item(KeychainItem item, KeychainDeadline deadline) override {
    return inner_->load_item(item, deadline);
  }
  Result<void> store_item(KeychainItem item, const Key32& secret,
                          KeychainDeadline deadline) override {
    // The hook is read on each store, so one set through before_keychain_stores after the layer
    // was made still applies; an empty function skips the check, and a failure returns before the
    // inner store so the item is left unchanged.
    if (*before_store_)
      if (auto allowed = (*before_store_)(); !allowed)
        return allowed;
    return inner_->store_item(item, secret, deadline);
  }
  Result<void> remove_item(KeychainItem item, KeychainDeadline deadline) override {
    return inner_->remove_item(item, deadline);
  }
  bool store_may_land(KeychainItem item) const override { return inner_->store_may_land(item); }

 private:
  std::shared_ptr<Keychain> inner_;
  std::shared_ptr<Device::KeychainStoreHook> before_store_;
};

}  // namespace

Device::Device(NetworkSettings network, PairingTiming timing)
    : network_(std::move(network)),
      timing_(std::move(timing)),
      host_(std::make_unique<HeadlessHost>(dir_.path())),
      layer_(make_layer()) {}

std::shared_ptr<CommandRuntime> Device::make_layer() {
  return CommandRuntime::create(std::make_unique<test::RecordingKeychain>(
                                    std::make_unique<SharedKeychain>(keychain_, store_hook_)),
                                network_, 4, timing_);
}

// The layer goes first: it waits for running commands, which use the host.
Device::~Device() {
  layer_.reset();
}

Result<void> Device::start() {
  return layer_->setup(*host_);
}

void Device::before_keychain_stores(KeychainStoreHook hook) {
  *store_hook_ = std::move(hook);
}

Result<void> Device::restart() {
  // The old layer is reset before its host is replaced, since it waits for running commands that
  // still use that host.
  layer_.reset();
  host_ = std::make_unique<HeadlessHost>(dir_.path());
  layer_ = make_layer();
  return start();
}

Answer Device::call(const std::string& name, const std::string& args_json) {
  auto reply = std::make_shared<FutureReply>();
  auto answer = reply->answer();
  if (!layer_->dispatch(Invocation{name, args_json, reply}, *host_))
    return error("unknown command");
  // Blocks until the command resolves or rejects the reply.
  return answer.get();
}

std::vector<std::filesystem::path> Device::leaked_secret_files() const {
  auto item = keychain_->item();
  // Without this guard an empty secret would be an empty needle, which find matches in every file.
  if (!item || item->empty())
    return {};
  std::string raw(item->begin(), item->end());
  auto leaks = files_containing(data_dir(), raw);
  // The secret is searched both as raw bytes and in its base64url text form, and matches from both
  // searches are reported together.
  auto encoded = files_containing(data_dir(), b64url_encode(*item));
  leaks.insert(leaks.end(), encoded.begin(), encoded.end());
  return leaks;
}

::testing::AssertionResult Device::holds_only_the_stored_identity() const {
  return holds_only_the_identity_of(*keychain_, peers_path());
}

::testing::AssertionResult holds_only_the_identity_of(const MemoryKeychain& keychain,
                                                      const std::filesystem::path& peers) {
  // A leftover kept copy in the keychain fails the check even when the identity item is correct.
  if (keychain.item(KeychainItem::Kept))
    return ::testing::AssertionFailure() << "the keychain still holds a kept copy";
  auto store = read_peer_store(read_file(peers));
  if (!store || !store->own_identity)
    return ::testing::AssertionFailure() << "peers.json names no identity";
  auto item = keychain.item();
  // Checking for exactly 32 bytes first keeps the copy into Key32 within bounds.
  if (!item || item->size() != 32)
    return ::testing::AssertionFailure() << "the identity item holds no secret of 32 bytes";
  Key32 secret{};
  std::copy(item->begin(), item->end(), secret.begin());
  // Derives the public key from the stored secret and compares its base64url form with the one
  // peers.json records.
  if (b64url_encode(keypair_from_secret(secret).public_key) != store->own_identity->public_key)
    return ::testing::AssertionFailure() << "the identity item holds another key's secret";
  return ::testing::AssertionSuccess();
}

}  // namespace uvo::testing
