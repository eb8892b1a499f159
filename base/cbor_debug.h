// The debug form of what the record tables describe, as texts of our own and
// error texts quote a message: Identity { name: "Ann", device: "laptop" }.
// Texts are written between double quotes with backslash escapes, bytes as
// [1, 2], a nullable text as None or Some("x"), integers in decimal. Plain
// functions and a value type; use them from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/quoted_text.h"

namespace uvo::cbor {

// A text between double quotes with backslash escapes for quotes, backslashes and
// control characters: the debug form of texts in our error and debug texts.
std::string debug_quoted(std::string_view text);

// A debug form being written. One made for_quoting() keeps only the start
// that shorten_quoted shows of it, so that quoting a 1 MiB message costs a
// few kilobytes, not the megabytes of its whole debug form.
class DebugText {
 public:
  DebugText() = default;
  static DebugText for_quoting() { return DebugText(kQuotedBytes); }

  // True once something was left out; writers may stop then.
  bool full() const { return cut_; }

  void append(std::string_view part);
  void quoted(std::string_view text);
  void decimal(std::uint64_t number) { append(std::to_string(number)); }
  void bytes(std::span<const std::uint8_t> bytes);
  void nullable_text(const std::string* text);

  // The whole form; of one made for_quoting(), as shorten_quoted shows it.
  std::string take() &&;

 private:
  // Enough for kMaxQuotedChars characters of up to four bytes and the start of
  // the next one: all that shorten_quoted looks at of a longer text.
  static constexpr std::size_t kQuotedBytes = 4 * (kMaxQuotedChars + 1);

  explicit DebugText(std::size_t limit) : limit_(limit), quoting_(true) {}

  std::size_t limit_ = std::string::npos;
  bool quoting_ = false;
  bool cut_ = false;
  std::string text_;
};

}  // namespace uvo::cbor
