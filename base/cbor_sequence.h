// The arrays of the CBOR record reader (base/cbor_record.h): a Sequence
// walks the elements or entries of an array or map, and an Element says how
// each element of a list field is read, written and shown. Pure functions
// and plain values.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/cbor_cursor.h"
#include "base/cbor_debug.h"
#include "base/cbor_rules.h"
#include "base/cbor_writer.h"
#include "base/result.h"

namespace uvo::cbor {

// The elements or entries of an array or map, one after the other.
class Sequence {
 public:
  Sequence() = default;
  // After the head of an array or map.
  explicit Sequence(const Head& head)
      : indefinite_(head.indefinite()), left_(head.indefinite() ? 0 : head.argument) {}

  // Whether another element follows at `c`; at the end of an indefinite one
  // the cursor passes its break.
  bool next(Cursor& c) {
    if (!indefinite_)
      return left_ > 0 ? (--left_, true) : false;
    if (!c.at_break())
      return true;
    c.skip_break();
    return false;
  }
  // How many are left, when the head says so.
  std::optional<std::uint64_t> known_left() const {
    return indefinite_ ? std::nullopt : std::optional<std::uint64_t>(left_);
  }
  // How many are left from `c` to the end; an indefinite sequence is
  // walked, from a copy of the cursor.
  Result<std::size_t> count_left(Cursor c) const;

 private:
  bool indefinite_ = false;
  std::uint64_t left_ = 0;
};

// An array, to be read element by element ("a sequence"); tags in front
// refused or skipped per rules.
Result<Sequence> read_sequence(Cursor& c, const Rules& rules);

template <class T>
using ElementReader = std::function<Result<T>(Cursor&, const Rules&)>;
template <class T>
using ElementWriter = std::function<void(const T&, Writer&)>;
template <class T>
using ElementDebug = std::function<void(const T&, DebugText&)>;

// How each element of a list field is read, written and shown.
template <class T>
struct Element {
  ElementReader<T> read;
  ElementWriter<T> write;
  ElementDebug<T> debug;
};

template <class T>
Result<std::vector<T>> read_list(Cursor& c, const Rules& rules,
                                 const ElementReader<T>& read_element) {
  auto elements = read_sequence(c, rules);
  if (!elements)
    return elements.failure();
  std::vector<T> out;
  // Each element takes a byte at least, so this much is there to be read.
  if (auto count = elements->known_left())
    out.reserve(std::min<std::uint64_t>(*count, c.left()));
  while (elements->next(c)) {
    auto item = read_element(c, rules);
    if (!item)
      return item.failure();
    out.push_back(std::move(*item));
  }
  return out;
}

template <class T>
void write_list(const std::vector<T>& values, Writer& w, const ElementWriter<T>& write_element) {
  w.array(values.size());
  for (const T& value : values)
    write_element(value, w);
}

template <class T>
void debug_list(const std::vector<T>& values, DebugText& out, const ElementDebug<T>& debug) {
  out.append("[");
  for (std::size_t i = 0; i < values.size() && !out.full(); ++i) {
    if (i)
      out.append(", ");
    debug(values[i], out);
  }
  out.append("]");
}

// Elements that are texts.
Element<std::string> text_element();

}  // namespace uvo::cbor
