// The debug form of what the record tables describe, as texts of our own and
// error texts quote a message: Identity { name: "Ann", device: "laptop" }.
// Texts are written between double quotes with backslash escapes, bytes as
// [1, 2], an optional text as None or Some("x"), integers in decimal. Plain
// functions and a value type; use them from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace uvo::cbor {

// A text between double quotes with backslash escapes for quotes, backslashes and
// control characters: the debug form of texts in our error and debug texts.
std::string debug_quoted(std::string_view text);

// A debug form being written.
class DebugText {
 public:
  void append(std::string_view part) { text_ += part; }
  void quoted(std::string_view text) { text_ += debug_quoted(text); }
  void decimal(std::uint64_t number) { text_ += std::to_string(number); }
  void bytes(std::span<const std::uint8_t> bytes);
  void optional_text(const std::string* text);

  std::string take() && { return std::move(text_); }

 private:
  std::string text_;
};

}  // namespace uvo::cbor
