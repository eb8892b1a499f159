/*
 * Makes message ids by writing a nanosecond count and the process id as fixed-width big-endian
 * hex, and gives millisecond readings of the system clock. MessageIdSource keeps the last count it
 * issued in an atomic and lifts each new count above it with a compare-and-swap loop, so
 * concurrent callers get distinct, increasing counts.
 */
#include "pairing/message_id.h"

#include <unistd.h>

#include <algorithm>
#include <array>

#include "base/hex.h"

namespace uvo {
namespace {

// The low `width` bytes of `value`, most significant first, in hex.
std::string fixed_hex(std::uint64_t value, std::size_t width) {
  std::array<std::uint8_t, 8> bytes{};
  // For value 0x1234 and width 4 the bytes become 00 00 12 34, giving "00001234".
  for (std::size_t i = 0; i < width; ++i)
    bytes[width - 1 - i] = static_cast<std::uint8_t>(value >> (8 * i));
  return to_hex(std::span(bytes.data(), width));
}

std::uint64_t nanos_at(std::chrono::system_clock::time_point now) {
  auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch());
  static_assert(sizeof(since_epoch.count()) == 8, "16 hex digits hold every count");
  // A clock reading before the epoch clamps to 0.
  return since_epoch.count() < 0 ? 0 : static_cast<std::uint64_t>(since_epoch.count());
}

std::string id_of(std::uint64_t nanos, std::uint32_t pid) {
  // 8 bytes of nanoseconds give 16 digits and 4 bytes of process id give 8, so 24 in all.
  return fixed_hex(nanos, 8) + fixed_hex(pid, 4);
}

std::uint32_t own_pid() {
  return static_cast<std::uint32_t>(getpid());
}

}  // namespace

std::string message_id_at(std::chrono::system_clock::time_point now, std::uint32_t pid) {
  return id_of(nanos_at(now), pid);
}

std::string new_message_id() {
  return message_id_at(std::chrono::system_clock::now(), own_pid());
}

std::string MessageIdSource::next() {
  return next_at(std::chrono::system_clock::now());
}

std::string MessageIdSource::next_at(std::chrono::system_clock::time_point now) {
  std::uint64_t last = last_nanos_.load();
  std::uint64_t nanos = 0;
  do {
    // With last at 100, a clock reading of 100 yields 101 and a reading of 150 yields 150. A
    // failed exchange reloads last, so the retry compares against the newer count.
    nanos = std::max(nanos_at(now), last + 1);
  } while (!last_nanos_.compare_exchange_weak(last, nanos));
  return id_of(nanos, own_pid());
}

std::uint64_t millis_at(std::chrono::system_clock::time_point now) {
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
  return millis.count() < 0 ? 0 : static_cast<std::uint64_t>(millis.count());
}

std::uint64_t now_millis() {
  return millis_at(std::chrono::system_clock::now());
}

}  // namespace uvo
