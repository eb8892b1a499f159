// Chat message ids and the millisecond clock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace uvo {

// 16 hex digits of nanoseconds since the epoch, then 8 of the process id.
std::string new_message_id();
// The same from a given clock reading and process id; a reading before the
// epoch counts as 0 nanoseconds.
std::string message_id_at(std::chrono::system_clock::time_point now, std::uint32_t pid);

// Ids of new_message_id's form that never repeat within one source, as two
// threads can read the same nanosecond: when the clock has not passed the
// last id's count, the next id takes that count plus one.
class MessageIdSource {
 public:
  std::string next();
  std::string next_at(std::chrono::system_clock::time_point now);

 private:
  std::atomic<std::uint64_t> last_nanos_{0};
};

// Milliseconds since the Unix epoch, 0 before it.
std::uint64_t now_millis();
std::uint64_t millis_at(std::chrono::system_clock::time_point now);

}  // namespace uvo
