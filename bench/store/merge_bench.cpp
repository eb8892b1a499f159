// The merge of an identity backup's peers into the peer store, for a store
// and a backup of 10,000 and of 80,000 peers, half of them known to both.
// Each merge is set against copying the backup's peers, the least work a
// merge does. Prints both ratios and how much the ratio grows from the small
// to the large case: about 1 for a linear merge, about 8 for a quadratic
// one. The goal is at most 2.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "bench/support/bench_line.h"
#include "bench/support/bench_smoke.h"
#include "pairing/peer_store.h"

namespace {

using Clock = std::chrono::steady_clock;

uvo::StoredPeer numbered_peer(std::size_t n) {
  char id[65];
  std::snprintf(id, sizeof id, "%064zx", n);
  return {id,
          "Peer " + std::to_string(n),
          "laptop",
          "static key text of forty-three characters.",
          "2026-01-02T03:04:05.000000000Z",
          "2026-01-02T03:04:05.000000000Z",
          uvo::Trust::Unverified,
          {"192.168.1.20:41000"}};
}

double best_ms(int runs, const std::function<void()>& work) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    work();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return best;
}

// Merge time over copy time for a store and a backup of `count` peers each.
double merge_ratio(std::size_t count) {
  uvo::PeerStore store = uvo::PeerStore::empty();
  std::vector<uvo::StoredPeer> backup;
  for (std::size_t i = 0; i < count; ++i) {
    store.peers.push_back(numbered_peer(i));
    backup.push_back(numbered_peer(i + count / 2));
  }
  double merge = best_ms(3, [&] {
    uvo::PeerStore target = store;
    target.upsert_peers(backup);
  });
  double copy = best_ms(3, [&] {
    uvo::PeerStore target = store;
    target.peers.insert(target.peers.end(), backup.begin(), backup.end());
  });
  std::printf("%zu peers: merge %.1f ms, copy %.1f ms: ratio %.2f\n", count, merge, copy,
              merge / copy);
  return merge / copy;
}

}  // namespace

int main() {
  double small = merge_ratio(uvo::bench::sized(10'000, 100));
  double large = merge_ratio(uvo::bench::sized(80'000, 800));
  std::printf("growth of the ratio from 10,000 to 80,000 peers: %.2f (goal <= 2)\n", large / small);
  // The growth is the ratio at 80,000 peers against the one at 10,000.
  uvo::bench::print_bench_row({.id = "growth",
                               .figure = large,
                               .baseline = small,
                               .ratio = large / small,
                               .unit = "x",
                               .ratio_unit = "x"});
  return 0;
}
