// What every decoder of outside bytes promises, checked on each fuzz input:
// - no crash: the address and undefined-behaviour sanitizers report one;
// - no exception: one that escapes the decoder is reported as a crash;
// - bounded memory: while it decodes n bytes, the heap that it holds at any
//   moment grows by at most `per_byte` times n plus `slack` bytes. The
//   sanitizer's allocator hooks, installed by this library's
//   LLVMFuzzerInitialize, count every allocation and release.
// A target also checks properties of the decoded value with `require`, for
// instance that it encodes again to the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <span>
#include <string_view>

namespace uvo::fuzz {

struct MemoryBound {
  std::size_t per_byte;
  std::size_t slack;
};

// The heap held now, and the most held since the last reset_peak().
long long heap_held();
long long heap_peak();
void reset_peak();

[[noreturn]] void broken(const char* promise, const char* detail);

// Ends the run as a crash when a property of the decoder does not hold.
inline void require(bool holds, const char* property) {
  if (!holds)
    broken("property", property);
}

// Runs `decode` on one input under the promise above.
template <class Decode>
void keep_promise(std::span<const std::uint8_t> input, MemoryBound bound, Decode&& decode) {
  reset_peak();
  const long long before = heap_held();
  try {
    decode();
  } catch (const std::exception& error) {
    broken("no exception", error.what());
  } catch (...) {
    broken("no exception", "a value that is not a std::exception");
  }
  const auto grown = static_cast<std::size_t>(heap_peak() - before);
  const std::size_t allowed = bound.per_byte * input.size() + bound.slack;
  if (grown > allowed) {
    std::fprintf(stderr, "heap grew by %zu bytes for %zu input bytes (allowed %zu)\n", grown,
                 input.size(), allowed);
    broken("bounded memory", "the decoder held more than its bound");
  }
}

inline std::string_view as_text(std::span<const std::uint8_t> input) {
  return {reinterpret_cast<const char*>(input.data()), input.size()};
}

}  // namespace uvo::fuzz
