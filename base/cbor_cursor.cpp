/*
 * Reads CBOR one head at a time from a Cursor over a byte span. It skips whole items while making
 * the same checks as the tree decoder: the heads, string lengths and UTF-8, the chunk rules,
 * counts against the bytes left, nesting depth and simple values. check_item runs these checks on
 * the first item of an input without building anything; checked_read relies on it before any field
 * is decoded.
 */
#include "base/cbor_cursor.h"

#include <bit>
#include <cmath>

#include "base/utf8.h"

namespace uvo::cbor {
namespace {

double half_to_double(std::uint16_t half) {
  int exponent = (half >> 10) & 0x1F;
  int mantissa = half & 0x3FF;
  double value;
  if (exponent == 0) {
    value = std::ldexp(mantissa, -24);
  } else if (exponent != 31) {
    value = std::ldexp(mantissa + 1024, exponent - 25);
  } else {
    value = mantissa == 0 ? INFINITY : NAN;
  }
  return (half & 0x8000) ? -value : value;
}

}  // namespace

double float_of(const Head& head) {
  // Info 25 is a half float and 26 a single; any other info, 27 included, is read as double bits.
  switch (head.info) {
    case 25:
      return half_to_double(static_cast<std::uint16_t>(head.argument));
    case 26:
      return std::bit_cast<float>(static_cast<std::uint32_t>(head.argument));
    default:
      return std::bit_cast<double>(head.argument);
  }
}

std::string Cursor::at(std::string what, std::size_t offset) {
  return what + " at offset " + std::to_string(offset);
}

Result<Head> Cursor::head() {
  if (left() == 0)
    return fail(at("unexpected end of input", pos_));
  // The top three bits are the major type and the low five the info. The offset is taken before
  // advancing, so a failure points at the initial byte.
  Head h{static_cast<Major>(in_[pos_] >> 5), static_cast<std::uint8_t>(in_[pos_] & 0x1F), 0, pos_};
  ++pos_;
  if (h.info < 24) {
    h.argument = h.info;
    return h;
  }
  if (h.indefinite()) {
    if (h.major == Major::Unsigned || h.major == Major::Negative || h.major == Major::Tag) {
      return fail(at("indefinite length on an item that has none", h.offset));
    }
    return h;
  }
  if (h.info > 27) {
    return fail(at("invalid additional information " + std::to_string(h.info), h.offset));
  }
  std::size_t width = std::size_t{1} << (h.info - 24);
  if (left() < width)
    return fail(at("unexpected end of input", pos_));
  for (std::size_t i = 0; i < width; ++i)
    h.argument = (h.argument << 8) | in_[pos_ + i];
  pos_ += width;
  return h;
}

// Returns a view of the payload without moving pos_; the caller must step past it.
Result<std::string_view> Cursor::peek_string(const Head& h) const {
  if (h.argument > left()) {
    return fail(at("length " + std::to_string(h.argument) + " exceeds the " +
                       std::to_string(left()) + " bytes left",
                   h.offset));
  }
  std::string_view bytes(reinterpret_cast<const char*>(in_.data() + pos_), h.argument);
  if (h.major == Major::Text && !is_utf8(bytes))
    return fail(at("invalid UTF-8 in text", h.offset));
  return bytes;
}

Result<std::optional<Head>> Cursor::next_chunk(const Head& string) {
  // Consuming the break and returning nullopt marks the end of the string's chunks.
  if (at_break()) {
    skip_break();
    return std::optional<Head>();
  }
  auto chunk = head();
  if (!chunk)
    return chunk.failure();
  if (chunk->major != string.major || chunk->indefinite()) {
    return fail(at("invalid chunk in an indefinite-length string", chunk->offset));
  }
  return std::optional<Head>(*chunk);
}

Result<void> Cursor::skip_rest(const Head& h, std::size_t depth) {
  switch (h.major) {
    case Major::Unsigned:
    case Major::Negative:
    case Major::Tag:
      return {};
    case Major::Bytes:
    case Major::Text:
      // The callback does nothing, so the length, UTF-8 and chunk checks still run while the
      // payload is skipped.
      return read_string(h, [](const Head&, std::string_view) { return Result<void>(); });
    case Major::Array:
    case Major::Map: {
      if (auto r = check_depth(h, depth); !r)
        return r;
      // A map's entries are two items each.
      const std::uint64_t per_entry = h.major == Major::Map ? 2 : 1;
      if (h.indefinite()) {
        while (!at_break()) {
          for (std::uint64_t k = 0; k < per_entry; ++k) {
            if (auto r = skip_item(depth + 1); !r)
              return r;
          }
        }
        skip_break();
        return {};
      }
      if (auto r = check_count(h); !r)
        return r;
      // check_count has limited a map's count to half the bytes left, so the count times two
      // cannot exceed them.
      for (std::uint64_t i = 0; i < h.argument * per_entry; ++i) {
        if (auto r = skip_item(depth + 1); !r)
          return r;
      }
      return {};
    }
    case Major::Simple:
      // Under major type 7, info 31 is a break. Indefinite arrays and maps consume their own break
      // before reaching here, so a break seen here is unexpected.
      if (h.info == 24 && h.argument < 32)
        return fail(at("invalid simple value " + std::to_string(h.argument), h.offset));
      if (h.indefinite())
        return fail(at("unexpected break", h.offset));
      return {};
  }
  return {};
}

Result<void> Cursor::check_count(const Head& h) const {
  // Every item takes at least one byte, so a count beyond what is left is a lie.
  const bool map = h.major == Major::Map;
  // With 5 bytes left, an array of 5 passes, but a map of 3 fails because 3 > 5 / 2 = 2.
  if (h.argument <= left() / (map ? 2 : 1))
    return {};
  return fail(at(std::string(map ? "map of " : "array of ") + std::to_string(h.argument) +
                     (map ? " entries" : " items") + " exceeds the " + std::to_string(left()) +
                     " bytes left",
                 h.offset));
}

Result<void> Cursor::check_depth(const Head& h, std::size_t depth) {
  if (depth < kMaxDepth)
    return {};
  return fail(at("nesting deeper than " + std::to_string(kMaxDepth) + " levels", h.offset));
}

Result<void> Cursor::skip_item(std::size_t depth) {
  auto item = this->item();
  if (!item)
    return item.failure();
  return skip_rest(item->head, depth);
}

Result<void> check_item(std::span<const std::uint8_t> input) {
  // Starts a fresh cursor at the input's start and skips its first item; bytes after that item are
  // not examined.
  return Cursor(input).skip_item();
}

}  // namespace uvo::cbor
