#include "tests/fuzz/fuzz_promise.h"

#include <sanitizer/allocator_interface.h>

#include <atomic>

namespace uvo::fuzz {

namespace {

// The hooks run inside malloc and free: they may not allocate, so the
// counts are plain atomics of the harness, shared by every thread. Signed,
// since memory taken before the hooks were installed is given back later.
std::atomic<long long> held{0};
std::atomic<long long> peak{0};

void on_malloc(const volatile void*, std::size_t size) {
  long long now = held.fetch_add(static_cast<long long>(size), std::memory_order_relaxed) +
                  static_cast<long long>(size);
  long long seen = peak.load(std::memory_order_relaxed);
  while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}

void on_free(const volatile void* pointer) {
  if (pointer == nullptr)
    return;
  held.fetch_sub(
      static_cast<long long>(__sanitizer_get_allocated_size(const_cast<const void*>(pointer))),
      std::memory_order_relaxed);
}

}  // namespace

long long heap_held() {
  return held.load(std::memory_order_relaxed);
}

long long heap_peak() {
  return peak.load(std::memory_order_relaxed);
}

void reset_peak() {
  peak.store(held.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

void broken(const char* promise, const char* detail) {
  std::fprintf(stderr, "broken promise (%s): %s\n", promise, detail);
  std::abort();
}

}  // namespace uvo::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  __sanitizer_install_malloc_and_free_hooks(uvo::fuzz::on_malloc, uvo::fuzz::on_free);
  return 0;
}
