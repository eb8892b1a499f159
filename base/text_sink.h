// Takes a text piece by piece, so that a large one never has to be held
// whole: the producer appends to `buffer()` and calls `spill()` between the
// parts of its text, and the sink passes the buffer on once it holds a
// piece (a few hundred KiB). What a sink holds at once is bounded by a piece
// plus the largest part that the producer appends between two spills, never
// by the whole text. A `StringSink` keeps everything instead.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace uvo {

class TextSink {
 public:
  // Small enough that the buffers of a few threads' saves cost little
  // beside a store of many MiB; large enough that a save makes no more
  // writes of a file than it takes milliseconds to write it (smaller pieces
  // made a chat store's save measurably slower).
  static constexpr std::size_t kPieceSize = 256 * 1024;

  virtual ~TextSink() = default;
  std::string& buffer() { return buffer_; }
  // Passes the buffer on once it holds a piece; false when that write failed.
  bool spill() { return buffer_.size() < kPieceSize || flush(); }
  // Appends a text of any length, passing it on a piece at a time; false
  // when a write failed.
  bool append(std::string_view text);
  // Passes the buffer on now; false when that write failed.
  virtual bool flush() = 0;

 protected:
  std::string buffer_;
};

// A sink that keeps the whole text.
class StringSink final : public TextSink {
 public:
  bool flush() override { return true; }
  std::string take() { return std::move(buffer_); }
};

}  // namespace uvo
