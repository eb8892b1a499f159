// Prints four ratios measured in one run:
//  1. a pairing_peers_list round trip through the command layer with 100
//     stored peers, against a no-op round trip through the same worker pool
//     (goal: at most 2);
//  2. the same through one long-lived uvo-cmd, a request line in and its
//     answer line out, against is_sealed_cmd, the cheapest command (goal:
//     at most 2);
//  3. seal_vault_cmd on 64 KiB vaults through one long-lived uvo-cmd, the
//     vault JSON in and the sealed JSON out, against libsodium's raw
//     XChaCha20-Poly1305 and base64url of the same bytes (goal: at least
//     50 % of that rate);
//  4. the same through a uvo-cmd started for every vault, as before, to show
//     what a process start costs.
// The two sides of each ratio take turns in batches, so that a change in
// the machine's load weighs on both alike.
#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "app/command_runtime.h"
#include "base/base64url.h"
#include "base/hex.h"
#include "bench/support/bench_line.h"
#include "bench/support/bench_smoke.h"
#include "pairing/memory_keychain.h"
#include "pairing/peer_store.h"
#include "tests/app/headless_host.h"
#include "tests/app/runner_process.h"
#include "tests/support/test_files.h"

namespace {

using namespace uvo;
using Clock = std::chrono::steady_clock;

constexpr int kBatches = 20;

class WaitReply final : public Reply {
 public:
  std::future<void> done() { return promise_.get_future(); }
  void resolve(std::string) override { promise_.set_value(); }
  void reject(std::string text) override {
    bench::print_bench_failure("command failed: " + text);
    promise_.set_value();
  }

 private:
  std::promise<void> promise_;
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds of `rounds` calls of each, taken in turns of one batch each.
std::pair<double, double> alternating(int rounds, const std::function<void()>& first,
                                      const std::function<void()>& second) {
  double a = 0, b = 0;
  for (int batch = 0; batch < kBatches; ++batch) {
    auto start = Clock::now();
    for (int i = 0; i < rounds / kBatches; ++i)
      first();
    a += seconds_since(start);
    start = Clock::now();
    for (int i = 0; i < rounds / kBatches; ++i)
      second();
    b += seconds_since(start);
  }
  return {a, b};
}

void save_peers(const std::filesystem::path& folder) {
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
  std::filesystem::create_directories(folder);
  (void)store.save(folder / "peers.json");
}

void peers_list_against_no_op(const std::filesystem::path& folder) {
  save_peers(folder);
  HeadlessHost host(folder);
  auto runtime = CommandRuntime::create(std::make_unique<MemoryKeychain>(), NetworkSettings{}, 4);
  CommandRuntime& layer = *runtime;
  if (!layer.setup(host)) {
    bench::print_bench_failure("the command layer did not start");
    return;
  }
  asio::thread_pool pool(4);
  const int kRounds = bench::sized(4000, kBatches);
  auto [listed, no_op] = alternating(
      kRounds,
      [&] {
        auto reply = std::make_shared<WaitReply>();
        auto done = reply->done();
        layer.dispatch(Invocation{"pairing_peers_list", "{}", reply}, host);
        done.wait();
      },
      [&] {
        auto reply = std::make_shared<WaitReply>();
        auto done = reply->done();
        asio::post(pool, [reply] { reply->resolve("null"); });
        done.wait();
      });
  std::printf(
      "pairing_peers_list (100 peers) round trip: %.1f us, no-op: %.1f us, ratio %.2f "
      "(goal <= 2)\n",
      listed / kRounds * 1e6, no_op / kRounds * 1e6, listed / no_op);
  bench::print_bench_row({.id = "peers_list_in_process",
                          .figure = listed / kRounds * 1e6,
                          .baseline = no_op / kRounds * 1e6,
                          .ratio = listed / no_op,
                          .unit = "us",
                          .ratio_unit = "x"});
}

std::string runner_binary() {
  return std::string(UVO_BINARY_DIR) + "/uvo-cmd";
}

// One request line in, its answer line out.
bool round_trip(testing::RunnerProcess& runner, const std::string& request) {
  runner.send(request);
  auto line = runner.next_line();
  if (!line || line->rfind("{\"ok\":true", 0) != 0) {
    bench::print_bench_failure("uvo-cmd answered: " + (line ? line->substr(0, 200) : "nothing"));
    return false;
  }
  return true;
}

void peers_list_through_runner(const std::filesystem::path& folder) {
  save_peers(folder);
  testing::RunnerProcess runner(runner_binary(),
                                {"--keychain", "memory", "--data-dir", folder.string()},
                                (folder / "stderr.txt").string());
  const std::string list = R"({"cmd":"pairing_peers_list","args":{}})";
  const std::string cheap = R"({"cmd":"is_sealed_cmd","args":{"jsonStr":"{}"}})";
  if (!runner.started()) {
    bench::print_bench_failure("uvo-cmd did not start");
    return;
  }
  if (!round_trip(runner, list) || !round_trip(runner, cheap))
    return;
  const int kRounds = bench::sized(2000, kBatches);
  auto [listed, no_op] = alternating(
      kRounds, [&] { round_trip(runner, list); }, [&] { round_trip(runner, cheap); });
  std::printf(
      "  through one uvo-cmd: pairing_peers_list %.1f us, is_sealed_cmd %.1f us, ratio %.2f "
      "(goal <= 2)\n",
      listed / kRounds * 1e6, no_op / kRounds * 1e6, listed / no_op);
  bench::print_bench_row({.id = "peers_list_runner",
                          .figure = listed / kRounds * 1e6,
                          .baseline = no_op / kRounds * 1e6,
                          .ratio = listed / no_op,
                          .unit = "us",
                          .ratio_unit = "x"});
}

constexpr std::size_t kVaultSize = 64 * 1024;

std::string seal_request() {
  std::string vault(kVaultSize, 'v');
  for (std::size_t i = 0; i < kVaultSize; ++i)
    vault[i] = static_cast<char>('a' + i % 26);
  return nlohmann::json{{"cmd", "seal_vault_cmd"},
                        {"args", {{"innerVaultJson", vault}, {"sealPhrase", "bench phrase"}}}}
      .dump();
}

// libsodium alone: the cipher, then base64url of what it sealed.
void raw_seal(const std::string& vault) {
  static const std::vector<unsigned char> key(crypto_aead_xchacha20poly1305_ietf_KEYBYTES, 7);
  static const std::vector<unsigned char> nonce(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, 1);
  std::vector<unsigned char> sealed(vault.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
  unsigned long long length = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      sealed.data(), &length, reinterpret_cast<const unsigned char*>(vault.data()), vault.size(),
      reinterpret_cast<const unsigned char*>("UVO-SEAL-V1"), 11, nullptr, nonce.data(), key.data());
  std::string text(sodium_base64_ENCODED_LEN(length, sodium_base64_VARIANT_URLSAFE_NO_PADDING),
                   '\0');
  sodium_bin2base64(text.data(), text.size(), sealed.data(), length,
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

void seal_throughput(const std::filesystem::path& folder) {
  const int kVaults = bench::sized(400, kBatches);
  const std::string request = seal_request();
  const std::string vault = nlohmann::json::parse(request)["args"]["innerVaultJson"];
  std::filesystem::create_directories(folder / "data");
  testing::RunnerProcess runner(runner_binary(),
                                {"--keychain", "memory", "--data-dir", (folder / "data").string()},
                                (folder / "stderr.txt").string());
  if (!runner.started()) {
    bench::print_bench_failure("uvo-cmd did not start");
    return;
  }
  if (!round_trip(runner, request))
    return;
  auto [through_runner, raw] = alternating(
      kVaults, [&] { round_trip(runner, request); }, [&] { raw_seal(vault); });
  const double mib = kVaults * kVaultSize / (1024.0 * 1024.0);
  std::printf(
      "seal_vault_cmd through one uvo-cmd: %.1f MiB/s, raw cipher and base64url: %.1f MiB/s, "
      "ratio %.1f %% (goal >= 50 %%)\n",
      mib / through_runner, mib / raw, 100.0 * raw / through_runner);
  bench::print_bench_row({.id = "seal_runner",
                          .figure = mib / through_runner,
                          .baseline = mib / raw,
                          .ratio = 100.0 * raw / through_runner,
                          .unit = "MiB/s",
                          .ratio_unit = "%"});

  // As before: a runner started for each vault. It needs a data folder of
  // its own, as the long-lived runner still holds the first one.
  const int kStarted = bench::sized(40, 1);
  std::filesystem::create_directories(folder / "started");
  {
    std::ofstream in(folder / "requests.jsonl");
    in << request << '\n';
  }
  const std::string command = runner_binary() + " --keychain memory --data-dir " +
                              (folder / "started").string() + " < " +
                              (folder / "requests.jsonl").string() + " > /dev/null";
  auto start = Clock::now();
  for (int i = 0; i < kStarted; ++i)
    if (std::system(command.c_str()) != 0)
      bench::print_bench_failure("uvo-cmd failed");
  const double started = seconds_since(start);
  std::printf("  with a uvo-cmd started for each vault: %.1f MiB/s\n",
              kStarted * kVaultSize / (1024.0 * 1024.0) / started);
}

}  // namespace

int main() {
  if (sodium_init() < 0)
    return 1;
  test::ScratchFolder folder;
  peers_list_against_no_op(folder / "peers");
  peers_list_through_runner(folder / "runner");
  seal_throughput(folder / "seal");
  return 0;
}
