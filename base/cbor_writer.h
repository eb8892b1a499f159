// Writes CBOR: definite lengths only, every head in its shortest form, floats
// as 64-bit. The message encoders use the Writer directly, so that large byte
// strings are copied once, or not at all into a SplicedEncoding. A Writer
// appends to a buffer that its caller owns; use one per thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/cbor_major.h"

namespace uvo::cbor {

// An encoding that refers to its large byte strings instead of holding them:
// the bytes of each splice belong at offset `at` of `rest`, in order.
struct SplicedEncoding {
  struct Splice {
    std::size_t at;
    std::span<const std::uint8_t> bytes;
  };
  Bytes rest;
  std::vector<Splice> splices;

  std::size_t size() const;
  // Appends views of the `count` bytes that start at `offset`.
  void views(std::size_t offset, std::size_t count,
             std::vector<std::span<const std::uint8_t>>& out) const;
};

// Byte strings from this size on are spliced rather than copied.
inline constexpr std::size_t kSpliceFrom = 4096;

// Appends items to `out`. Array and map heads announce a count; the caller then
// writes that many items (twice as many for a map: key, value, key, value...).
class Writer {
 public:
  explicit Writer(Bytes& out) : out_(out) {}
  // Records large byte strings in `spliced` instead of copying them; the
  // caller keeps them alive and unchanged while the encoding is used.
  explicit Writer(SplicedEncoding& spliced) : out_(spliced.rest), splices_(&spliced.splices) {}

  void head(Major major, std::uint64_t argument);
  void uint(std::uint64_t value) { head(Major::Unsigned, value); }
  void negative(std::uint64_t n) { head(Major::Negative, n); }
  void integer(std::int64_t value);
  void bytes(std::span<const std::uint8_t> bytes);
  void text(std::string_view text);
  void array(std::size_t count) { head(Major::Array, count); }
  void map(std::size_t count) { head(Major::Map, count); }
  void tag(std::uint64_t tag) { head(Major::Tag, tag); }
  void boolean(bool value);
  void null();
  void undefined();
  void simple(std::uint8_t value);
  void float64(double value);

 private:
  void make_room(std::size_t count);

  Bytes& out_;
  std::vector<SplicedEncoding::Splice>* splices_ = nullptr;
};

}  // namespace uvo::cbor
