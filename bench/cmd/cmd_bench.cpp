// Prints two ratios measured in one run:
//  1. a pairing_peers_list round trip through the command layer with 100
//     stored peers, against a no-op round trip through the same worker pool
//     (goal: at most 2);
//  2. the runner's seal_vault_cmd throughput on 64 KiB vaults, against
//     libsodium's raw XChaCha20-Poly1305 on the same bytes.
#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "command_runtime.h"
#include "headless_host.h"
#include "hex.h"
#include "memory_keychain.h"
#include "peer_store.h"
#include "test_files.h"

namespace {

using namespace uvo;
using Clock = std::chrono::steady_clock;

class WaitReply final : public Reply {
 public:
  std::future<void> done() { return promise_.get_future(); }
  void resolve(std::string) override { promise_.set_value(); }
  void reject(std::string text) override {
    std::fprintf(stderr, "command failed: %s\n", text.c_str());
    promise_.set_value();
  }

 private:
  std::promise<void> promise_;
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void peers_list_against_no_op(const std::filesystem::path& folder) {
  PeerStore store = PeerStore::empty();
  for (int i = 0; i < 100; ++i) {
    KeyPair pair = generate_keypair();
    store.peers.push_back(StoredPeer{to_hex(pair.public_key),
                                     "peer " + std::to_string(i),
                                     "laptop",
                                     b64url_encode(pair.public_key),
                                     "2026-01-01T00:00:00.000000000Z",
                                     "2026-01-01T00:00:00.000000000Z",
                                     Trust::Unverified,
                                     {"192.168.1.2:40000"}});
  }
  (void)store.save(folder / "peers.json");
  HeadlessHost host(folder);
  auto runtime = CommandRuntime::create(std::make_unique<MemoryKeychain>(), NetworkSettings{}, 4);
  CommandRuntime& layer = *runtime;
  if (!layer.setup(host))
    return;
  asio::thread_pool pool(4);
  constexpr int kRounds = 3000;

  auto start = Clock::now();
  for (int i = 0; i < kRounds; ++i) {
    auto reply = std::make_shared<WaitReply>();
    auto done = reply->done();
    layer.dispatch(Invocation{"pairing_peers_list", "{}", reply}, host);
    done.wait();
  }
  double listed = seconds_since(start);

  start = Clock::now();
  for (int i = 0; i < kRounds; ++i) {
    auto reply = std::make_shared<WaitReply>();
    auto done = reply->done();
    asio::post(pool, [reply] { reply->resolve("null"); });
    done.wait();
  }
  double no_op = seconds_since(start);
  std::printf(
      "pairing_peers_list (100 peers) round trip: %.1f us, no-op: %.1f us, ratio %.2f "
      "(goal <= 2)\n",
      listed / kRounds * 1e6, no_op / kRounds * 1e6, listed / no_op);
}

void seal_throughput(const std::filesystem::path& folder) {
  constexpr int kVaults = 200;
  constexpr std::size_t kSize = 64 * 1024;
  std::string vault(kSize, 'v');
  for (std::size_t i = 0; i < kSize; ++i)
    vault[i] = static_cast<char>('a' + i % 26);
  std::filesystem::create_directories(folder / "data");
  std::string request =
      nlohmann::json{{"cmd", "seal_vault_cmd"},
                     {"args", {{"innerVaultJson", vault}, {"sealPhrase", "bench phrase"}}}}
          .dump();
  {
    std::ofstream in(folder / "requests.jsonl");
    for (int i = 0; i < kVaults; ++i)
      in << request << '\n';
  }
  std::string command = std::string(UVO_BINARY_DIR) + "/uvo-cmd --parallel --keychain memory " +
                        "--data-dir " + (folder / "data").string() + " < " +
                        (folder / "requests.jsonl").string() + " > /dev/null";
  auto start = Clock::now();
  if (std::system(command.c_str()) != 0)
    std::fprintf(stderr, "uvo-cmd failed\n");
  double runner = seconds_since(start);

  std::vector<unsigned char> key(crypto_aead_xchacha20poly1305_ietf_KEYBYTES, 7);
  std::vector<unsigned char> nonce(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, 1);
  std::vector<unsigned char> out(kSize + crypto_aead_xchacha20poly1305_ietf_ABYTES);
  start = Clock::now();
  for (int i = 0; i < kVaults; ++i) {
    unsigned long long length = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        out.data(), &length, reinterpret_cast<const unsigned char*>(vault.data()), kSize,
        reinterpret_cast<const unsigned char*>("UVO-SEAL-V1"), 11, nullptr, nonce.data(),
        key.data());
  }
  double raw = seconds_since(start);
  double mib = kVaults * kSize / (1024.0 * 1024.0);
  std::printf(
      "seal_vault_cmd through uvo-cmd: %.1f MiB/s (start-up included), raw cipher: %.1f "
      "MiB/s, ratio %.1f\n",
      mib / runner, mib / raw, runner / raw);
}

}  // namespace

int main() {
  if (sodium_init() < 0)
    return 1;
  test::ScratchFolder folder;
  peers_list_against_no_op(folder / "peers");
  seal_throughput(folder / "seal");
  return 0;
}
