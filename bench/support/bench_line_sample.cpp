// Prints one row through the C++ writer, so that the test of scripts/bench
// reads what the C++ benchmarks write:
//   bench_line_sample ID FIGURE BASELINE RATIO UNIT RATIO_UNIT [FAILURE]
#include <cstdlib>

#include "bench/support/bench_line.h"

int main(int argc, char** argv) {
  if (argc != 7 && argc != 8)
    return 2;
  uvo::bench::print_bench_row({.id = argv[1],
                               .figure = std::strtod(argv[2], nullptr),
                               .baseline = std::strtod(argv[3], nullptr),
                               .ratio = std::strtod(argv[4], nullptr),
                               .unit = argv[5],
                               .ratio_unit = argv[6]});
  if (argc == 8)
    uvo::bench::print_bench_failure(argv[7]);
  return 0;
}
