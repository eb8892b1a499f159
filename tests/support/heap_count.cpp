/*
 * Replaces the global operator new and delete with versions that keep process-wide atomic counts
 * of the bytes live now and of their peak.
 */
#include "tests/support/heap_count.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace uvo::test {
namespace {

std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};

void* counted_alloc(std::size_t size) {
  // Both the alloc and the free side count malloc_usable_size, so each free subtracts exactly what
  // its alloc added; a zero-byte request still gets a real block.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr)
    throw std::bad_alloc();
  std::size_t now = live_bytes += malloc_usable_size(block);
  std::size_t peak = peak_bytes.load();
  // On failure compare_exchange_weak reloads peak, so the loop ends once the stored peak is at
  // least now.
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
  return block;
}

void counted_free(void* block) {
  if (block == nullptr)
    return;
  live_bytes -= malloc_usable_size(block);
  std::free(block);
}

}  // namespace

std::size_t heap_live() {
  return live_bytes.load();
}

std::size_t heap_peak() {
  return peak_bytes.load();
}

void reset_heap_peak() {
  peak_bytes.store(live_bytes.load());
}

}  // namespace uvo::test

void* operator new(std::size_t size) {
  return uvo::test::counted_alloc(size);
}
void* operator new[](std::size_t size) {
  return uvo::test::counted_alloc(size);
}
void operator delete(void* block) noexcept {
  uvo::test::counted_free(block);
}
void operator delete[](void* block) noexcept {
  uvo::test::counted_free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  uvo::test::counted_free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  uvo::test::counted_free(block);
}
