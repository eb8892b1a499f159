#include "message_id.h"

#include <unistd.h>

namespace uvo {
namespace {

std::string hex_padded(unsigned __int128 value, std::size_t min_digits) {
  std::string digits;
  do {
    digits.insert(digits.begin(), "0123456789abcdef"[static_cast<unsigned>(value & 0xF)]);
    value >>= 4;
  } while (value != 0);
  if (digits.size() < min_digits)
    digits.insert(0, min_digits - digits.size(), '0');
  return digits;
}

}  // namespace

std::string message_id_at(std::chrono::system_clock::time_point now, std::uint32_t pid) {
  auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch());
  unsigned __int128 nanos = since_epoch.count() < 0 ? 0 : since_epoch.count();
  return hex_padded(nanos, 16) + hex_padded(pid, 8);
}

std::string new_message_id() {
  return message_id_at(std::chrono::system_clock::now(), static_cast<std::uint32_t>(getpid()));
}

std::uint64_t millis_at(std::chrono::system_clock::time_point now) {
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
  return millis.count() < 0 ? 0 : static_cast<std::uint64_t>(millis.count());
}

std::uint64_t now_millis() {
  return millis_at(std::chrono::system_clock::now());
}

}  // namespace uvo
