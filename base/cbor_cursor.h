// Reads CBOR (RFC 8949) straight from its bytes, one head at a time, and
// checks every item it passes: its failures are texts with the offset where
// the input went wrong ("unexpected end of input at offset 7"). The record
// reader walks an item with it and builds only what it keeps, so its memory
// follows the record, not the input. A Cursor is a position in bytes that its
// caller keeps alive; it is a plain value, copied to come back to a place.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/cbor_major.h"
#include "base/result.h"

namespace uvo::cbor {

// Arrays and maps may nest this many levels; one more is refused.
inline constexpr std::size_t kMaxDepth = 256;

// One head as it stands in the input.
struct Head {
  Major major = Major::Unsigned;
  std::uint8_t info = 0;       // the low five bits of the initial byte
  std::uint64_t argument = 0;  // value, length or count; a float's bits
  std::size_t offset = 0;      // where the head starts
  bool indefinite() const { return info == 31; }
};

// An item's own head, past the semantic tags in front of it.
struct Item {
  Head head;
  bool tagged = false;
};

// The value of a float head (simple values 25 to 27).
double float_of(const Head& head);

class Cursor {
 public:
  explicit Cursor(std::span<const std::uint8_t> input) : in_(input) {}

  std::size_t position() const { return pos_; }
  std::size_t left() const { return in_.size() - pos_; }
  // Whether the next byte ends an indefinite-length item; skip_break() passes it.
  bool at_break() const { return pos_ < in_.size() && in_[pos_] == 0xFF; }
  void skip_break() { ++pos_; }

  Result<Head> head();
  // The next item's own head, past the tags in front of it.
  Result<Item> item() {
    return item([](const Head&) { return Result<void>(); });
  }
  // The same, showing `on_tag` each tag's head, outermost first; its failure
  // is the item's.
  template <class OnTag>
  Result<Item> item(OnTag&& on_tag);
  // The bytes of the definite string whose head was just read, checked for
  // their length and, in a text, for UTF-8. The cursor stays before them;
  // advance() passes them.
  Result<std::string_view> peek_string(const Head& head) const;
  void advance(std::size_t count) { pos_ += count; }
  // The head of the next chunk of the indefinite-length string whose head
  // was just read, or nothing once its break is passed. A chunk of another
  // kind, or of indefinite length itself, fails.
  Result<std::optional<Head>> next_chunk(const Head& string);
  // Passes the bytes of the string whose head was just read, showing `take`
  // each piece of it (the whole of a definite string, each chunk of an
  // indefinite one) as take(piece's head, its bytes), before passing that
  // piece; a failure of `take` is the string's.
  template <class Take>
  Result<void> read_string(const Head& string, Take&& take);

  // Passes the rest of the item whose head was just read (its bytes, chunks,
  // elements or entries), or a whole item, checking each part as it goes.
  // `depth` counts the arrays and maps around the item.
  Result<void> skip_rest(const Head& head, std::size_t depth);
  // Fails when the definite-length array or map whose head was just read
  // declares more items than the bytes left could hold, one byte each.
  Result<void> check_count(const Head& head) const;
  // Fails when an array or map whose head was just read, inside `depth`
  // others, would nest deeper than kMaxDepth.
  static Result<void> check_depth(const Head& head, std::size_t depth);
  Result<void> skip_item(std::size_t depth = 0);

  // "{what} at offset {offset}", the form of every text here.
  static std::string at(std::string what, std::size_t offset);

 private:
  std::span<const std::uint8_t> in_;
  std::size_t pos_ = 0;
};

template <class OnTag>
Result<Item> Cursor::item(OnTag&& on_tag) {
  Item item;
  // Tags are read in a loop, not by recursion, so a long chain costs no stack.
  for (;;) {
    auto h = head();
    if (!h)
      return h.failure();
    if (h->major != Major::Tag) {
      item.head = *h;
      return item;
    }
    if (auto seen = on_tag(*h); !seen)
      return seen.failure();
    item.tagged = true;
  }
}

template <class Take>
Result<void> Cursor::read_string(const Head& string, Take&& take) {
  auto piece = [&](const Head& h) -> Result<void> {
    auto bytes = peek_string(h);
    if (!bytes)
      return bytes.failure();
    if (auto taken = take(h, *bytes); !taken)
      return taken;
    advance(bytes->size());
    return {};
  };
  if (!string.indefinite())
    return piece(string);
  for (;;) {
    auto chunk = next_chunk(string);
    if (!chunk)
      return chunk.failure();
    if (!*chunk)
      return {};
    if (auto r = piece(**chunk); !r)
      return r;
  }
}

// Whether the first item of `input` is well formed, by the checks of
// skip_item, without building anything.
Result<void> check_item(std::span<const std::uint8_t> input);

}  // namespace uvo::cbor
