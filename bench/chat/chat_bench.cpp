// Prints two ratios measured in one run, against the Python loopback relay:
//  1. a chat round trip (B's chat_send, A's chat_fetch_relay_messages, A's
//     chat_get_history) against one bare relay request of the client
//     (goal: at most 4);
//  2. chat_send into a chat store of 100 conversations of 500 messages
//     against the same send into an empty store.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <random>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/command_runtime.h"
#include "app/store_access.h"
#include "base/base64url.h"
#include "base/hex.h"
#include "bench/support/bench_line.h"
#include "bench/support/bench_smoke.h"
#include "pairing/memory_keychain.h"
#include "pairing/message_id.h"
#include "relay/relay_client.h"
#include "relay/relay_payloads.h"
#include "tests/app/headless_host.h"
#include "tests/support/loopback_relay.h"
#include "tests/support/run_sync.h"

namespace uvo {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Wall time in seconds since `start`, on the steady clock, so clock adjustments do not skew a
// measurement.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A chat envelope of the size the page makes for a short message.
const std::string kEnvelope =
    json{{"v", 1}, {"iv", std::string(32, 'i')}, {"ct", std::string(160, 'c')}}.dump();

// Turns a command's asynchronous reply into a future that the calling thread can block on.
class AnswerReply final : public Reply {
 public:
  std::future<std::string> answer() { return promise_.get_future(); }
  void resolve(std::string json_text) override { promise_.set_value(std::move(json_text)); }
  // A failure is printed, and the future is still set, to an empty string, so that call() returns
  // instead of waiting forever.
  void reject(std::string text) override {
    bench::print_bench_failure("command failed: " + text);
    promise_.set_value({});
  }

 private:
  std::promise<std::string> promise_;
};

// One device: a data directory, a window-less host and a command layer.
class BenchDevice {
 public:
  // The data directory is created before setup, because the host and the command layer work inside
  // it.
  BenchDevice(const std::filesystem::path& dir, NetworkSettings network) : dir_(dir), host_(dir) {
    std::filesystem::create_directories(dir);
    layer_ = CommandRuntime::create(std::make_unique<MemoryKeychain>(), std::move(network), 4);
    if (!layer_->setup(host_))
      bench::print_bench_failure("start-up failed");
  }
  // The command layer is released first, before the host it was set up with.
  ~BenchDevice() { layer_.reset(); }

  // Dispatches one command and blocks until its reply resolves or rejects, so every timed call
  // below measures a whole round trip.
  std::string call(const std::string& name, const std::string& args = "{}") {
    auto reply = std::make_shared<AnswerReply>();
    auto answer = reply->answer();
    layer_->dispatch(Invocation{name, args, reply}, host_);
    return answer.get();
  }
  // The command answers with a JSON string, which is parsed to get the bare hex id.
  std::string id() { return json::parse(call("pairing_own_public_hex")).get<std::string>(); }
  // The other device is written straight into this device's peer store, with its key in base64url
  // and Unverified trust, so that chat commands accept it without a pairing exchange.
  void pair_with(BenchDevice& other) {
    std::string other_id = other.id();
    Key32 key{};
    (void)hex_to_bytes(other_id, key);
    auto state = host_.states().get<PeerState>();
    (void)change_peer_store(*state, [&](PeerStore& store) -> Result<void> {
      store.peers.push_back(StoredPeer{other_id,
                                       "peer",
                                       "laptop",
                                       b64url_encode(key),
                                       "2026-01-01T00:00:00.000000000Z",
                                       "2026-01-01T00:00:00.000000000Z",
                                       Trust::Unverified,
                                       {}});
      return {};
    });
  }
  // Fills the chat store as months of use would, and writes it.
  void fill_chat_store(int conversations, int messages) {
    // The store stays locked for all the appends; the save below takes the lock again once this
    // block has released it.
    auto state = host_.states().get<ChatState>();
    {
      auto guard = state->store.lock();
      for (int c = 0; c < conversations; ++c) {
        std::string peer = to_hex(generate_keypair().public_key);
        // Directions alternate, so odd m gives incoming and even m gives outgoing, each with the
        // same envelope and the status "read".
        for (int m = 0; m < messages; ++m)
          (**guard).append(peer, ChatMessage{.id = new_message_id(),
                                             .direction = m % 2 ? "incoming" : "outgoing",
                                             .text = kEnvelope,
                                             .timestamp = now_millis(),
                                             .status = "read"});
      }
    }
    auto guard = state->store.lock();
    (void)(**guard).save(state->path);
  }
  // One save of the chat store as it is.
  double save_seconds(int rounds) {
    // The lock is held across all rounds, so nothing else writes the store between two timed
    // saves. The result is the mean per save.
    auto state = host_.states().get<ChatState>();
    auto guard = state->store.lock();
    auto start = Clock::now();
    for (int i = 0; i < rounds; ++i)
      (void)(**guard).save(state->path);
    return seconds_since(start) / rounds;
  }

 private:
  std::filesystem::path dir_;
  HeadlessHost host_;
  std::shared_ptr<CommandRuntime> layer_;
};

NetworkSettings settings_for(const test::LoopbackRelay& relay) {
  return NetworkSettings{relay.settings(), "127.0.0.1:9"};
}

// One request of the relay client alone, with an envelope of a chat
// message's size: connect, handshake, Deliver, reply.
double bare_request_seconds(const test::LoopbackRelay& relay, const KeyPair& relay_key,
                            int rounds) {
  KeyPair device = generate_keypair();
  Key32 to = generate_keypair().public_key;
  RelayClient client({asio::ip::make_address("127.0.0.1"), relay.port()}, relay_key.public_key,
                     device);
  std::string payload = encode_relay_chat_payload({new_message_id(), kEnvelope, now_millis()});
  auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    // A fresh copy of the payload each round, since deliver takes the bytes by move.
    Bytes envelope(payload.begin(), payload.end());
    auto id = test::run_sync(client.deliver(to, std::move(envelope)));
    // A failed request is printed, but the round still counts in the mean.
    if (!id)
      bench::print_bench_failure("request failed: " + id.error().display());
  }
  return seconds_since(start) / rounds;
}

std::string send_args(const std::string& to) {
  return json{{"peerId", to}, {"text", kEnvelope}}.dump();
}

// Seconds per round trip in each of its three commands.
struct RoundTrip {
  double send = 0, poll = 0, history = 0;
  double total() const { return send + poll + history; }
};

RoundTrip round_trips(BenchDevice& a, BenchDevice& b, const std::string& a_id,
                      const std::string& b_id, int rounds) {
  const std::string history_args = json{{"peerId", b_id}}.dump();
  RoundTrip trip;
  // B sends to A, then A polls the relay, then A reads its history with B. Each step is timed on
  // its own.
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    b.call("chat_send", send_args(a_id));
    trip.send += seconds_since(start) / rounds;
    start = Clock::now();
    // The poll must report exactly one recorded message, the one just sent; any other answer means
    // the trip did not complete.
    if (a.call("chat_fetch_relay_messages") != "1")
      bench::print_bench_failure("the poll did not record the message");
    trip.poll += seconds_since(start) / rounds;
    start = Clock::now();
    a.call("chat_get_history", history_args);
    trip.history += seconds_since(start) / rounds;
  }
  return trip;
}

double send_seconds(BenchDevice& from, const std::string& to, int rounds) {
  auto start = Clock::now();
  for (int i = 0; i < rounds; ++i)
    from.call("chat_send", send_args(to));
  return seconds_since(start) / rounds;
}

// A random suffix keeps two runs from sharing a folder under the temp directory.
std::filesystem::path scratch_folder() {
  std::random_device random;
  auto path =
      std::filesystem::temp_directory_path() / ("uvo-chat-bench-" + std::to_string(random()));
  std::filesystem::create_directories(path);
  return path;
}

// "round-trip" or "full-store" runs that part alone, for a profiler.
int run(std::string_view part) {
  // One relay, with one key, serves both parts.
  const auto folder = scratch_folder();
  KeyPair relay_key = generate_keypair();
  test::LoopbackRelay relay(relay_key);
  // An empty part, from running without arguments, runs both parts.
  if (part != "full-store") {
    BenchDevice a(folder / "a", settings_for(relay));
    BenchDevice b(folder / "b", settings_for(relay));
    a.pair_with(b);
    b.pair_with(a);
    const std::string a_id = a.id(), b_id = b.id();
    const int rounds = bench::sized(200, 2);
    // Warm-up rounds whose timings are discarded.
    round_trips(a, b, a_id, b_id, bench::sized(20, 1));  // warm up
    // Timed before and after, so a change in the machine's load weighs on
    // both sides of the ratio alike.
    double bare = bare_request_seconds(relay, relay_key, rounds);
    RoundTrip trip = round_trips(a, b, a_id, b_id, rounds);
    // The two bare measurements are averaged, so they bracket the round trips in time.
    bare = (bare + bare_request_seconds(relay, relay_key, rounds)) / 2;
    std::printf("bare relay request: %.2f ms, chat round trip: %.2f ms, ratio %.2f (goal <= 4)\n",
                bare * 1e3, trip.total() * 1e3, trip.total() / bare);
    bench::print_bench_row({.id = "round_trip",
                            .figure = trip.total() * 1e3,
                            .baseline = bare * 1e3,
                            .ratio = trip.total() / bare,
                            .unit = "ms",
                            .ratio_unit = "x"});
    std::printf(
        "  chat_send %.2f ms, chat_fetch_relay_messages %.2f ms, chat_get_history %.2f ms\n",
        trip.send * 1e3, trip.poll * 1e3, trip.history * 1e3);
  }
  if (part != "round-trip") {
    // The receiver is only a destination. The empty and full senders differ only in what their
    // chat store holds.
    BenchDevice receiver(folder / "r", settings_for(relay));
    BenchDevice empty(folder / "e", settings_for(relay));
    BenchDevice full(folder / "f", settings_for(relay));
    empty.pair_with(receiver);
    full.pair_with(receiver);
    // Full size is 100 conversations of 500 messages, 50,000 in all, saved to chat-messages.json
    // in the "f" folder, whose size is printed below.
    full.fill_chat_store(bench::sized(100, 2), bench::sized(500, 5));
    const std::string to = receiver.id();
    std::printf("full store file: %.1f MB\n",
                std::filesystem::file_size(folder / "f" / "chat-messages.json") / 1e6);
    // These warm-up sends are untimed, so both stores have already been loaded and written once
    // before measuring.
    send_seconds(empty, to, bench::sized(5, 1));  // warm up
    send_seconds(full, to, bench::sized(2, 1));
    double empty_send = 0, full_send = 0;
    // Four batches alternate between the two senders, so load changes weigh on both. Each batch's
    // mean per send is divided by 4, giving the mean over all batches.
    for (int batch = 0; batch < 4; ++batch) {
      empty_send += send_seconds(empty, to, bench::sized(25, 1)) / 4;
      full_send += send_seconds(full, to, bench::sized(5, 1)) / 4;
    }
    std::printf("chat_send, empty store: %.2f ms, full store (100 x 500): %.2f ms, ratio %.1f\n",
                empty_send * 1e3, full_send * 1e3, full_send / empty_send);
    // A send writes the whole store twice: as "sending", then as "sent".
    std::printf("  one save of the full store: %.2f ms, of the empty one: %.2f ms\n",
                full.save_seconds(bench::sized(5, 1)) * 1e3,
                empty.save_seconds(bench::sized(5, 1)) * 1e3);
  }
  // Clean-up failures are ignored, so they cannot turn a finished run into a crash.
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}

}  // namespace
}  // namespace uvo

int main(int argc, char** argv) {
  // The first argument, if given, picks "round-trip" or "full-store"; otherwise both parts run.
  return uvo::run(argc > 1 ? argv[1] : "");
}
