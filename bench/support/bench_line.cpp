/*
 * Turns a benchmark row into one JSON line on standard output, and a failure text into one line on
 * standard error.
 */
#include "bench/support/bench_line.h"

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

namespace uvo::bench {

void print_bench_row(const BenchRow& row) {
  const nlohmann::ordered_json line = {
      {"row", row.id},      {"figure", row.figure}, {"baseline", row.baseline},
      {"ratio", row.ratio}, {"unit", row.unit},     {"ratio_unit", row.ratio_unit}};
  std::printf("BENCH %s\n", line.dump().c_str());
}

void print_bench_failure(std::string_view text) {
  // The precision bounds the print by the view's size, since a string_view need not end in a null.
  std::fprintf(stderr, "BENCH FAILED: %.*s\n", static_cast<int>(text.size()), text.data());
}

}  // namespace uvo::bench
