// The machine-readable lines of a benchmark, one format for every benchmark,
// which scripts/bench reads instead of the human-readable text beside them.
// A reported row goes to standard output as "BENCH " and one JSON object:
//   BENCH {"row":"save","figure":50.6,"baseline":42.9,"ratio":1.18,"unit":"ms","ratio_unit":"x"}
// A failure that the benchmark goes on past goes to standard error as
//   BENCH FAILED: <text>
// so that the run counts as failed although it ends well.
#pragma once

#include <string_view>

namespace uvo::bench {

struct BenchRow {
  std::string_view id;
  double figure;
  double baseline;
  // As the human-readable text gives it: in "%" for a rate against the
  // baseline's, as a factor ("x") for a time against the baseline's.
  double ratio;
  std::string_view unit;  // of the figure and the baseline
  std::string_view ratio_unit;
};

// A figure that is not a finite number (a failed part divided by zero) is
// written as null, which the reader takes for a failed row.
void print_bench_row(const BenchRow& row);
void print_bench_failure(std::string_view text);

}  // namespace uvo::bench
