// The smoke run: `scripts/bench --smoke` starts each benchmark with
// UVO_BENCH_SMOKE=1, and the benchmark then does the least work that still
// reaches every one of its rows. CI runs it to see that each benchmark still
// starts and ends, in seconds; its figures mean nothing.
#pragma once

#include <cstdlib>
#include <string_view>

namespace uvo::bench {

inline bool smoke_run() {
  const char* value = std::getenv("UVO_BENCH_SMOKE");
  return value && std::string_view(value) == "1";
}

// The amount of work for a real run, or the smoke run's.
template <typename T>
T sized(T full, T smoke) {
  return smoke_run() ? smoke : full;
}

}  // namespace uvo::bench
