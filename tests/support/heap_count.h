// Counts the heap of the test program that links it: this library replaces
// the global operator new and delete, so a program that links it measures
// every allocation of its own. Link it into one test program on its own, as
// the counts are process-wide.
#pragma once

#include <cstddef>

namespace uvo::test {

// Bytes held now, and the most held since the last reset_heap_peak().
std::size_t heap_live();
std::size_t heap_peak();
void reset_heap_peak();

// The most that `run` holds at once above what was live before it.
template <class Run>
std::size_t peak_heap_of(Run&& run) {
  const std::size_t before = heap_live();
  reset_heap_peak();
  run();
  return heap_peak() - before;
}

}  // namespace uvo::test
