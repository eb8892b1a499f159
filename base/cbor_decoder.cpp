#include "base/cbor_decoder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <new>
#include <stdexcept>
#include <string>

#include "base/utf8.h"

namespace uvo::cbor {

namespace {

constexpr std::uint8_t kBreak = 0xFF;
constexpr std::uint8_t kIndefinite = 31;

struct Head {
  Major major;
  std::uint8_t info;
  std::uint64_t argument;
  std::size_t offset;
  bool indefinite() const { return info == kIndefinite; }
};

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

// What the decoded tree may take, as a small multiple of the input: every
// item costs a whole Value (about 120 bytes) however few bytes encode it, so a
// megabyte of one-byte items would otherwise need over a hundred.
constexpr std::size_t kTreeBytesPerInputByte = 16;
constexpr std::size_t kTreeBytesFloor = 64 * 1024;

class Decoder {
 public:
  Decoder(std::span<const std::uint8_t> input, bool borrow)
      : in_(input),
        borrow_(borrow),
        limit_(kTreeBytesPerInputByte * input.size() + kTreeBytesFloor),
        budget_(limit_) {}

  Result<Value> root();
  std::string at_current(std::string what) const { return at(std::move(what), pos_); }

 private:
  static std::string at(std::string what, std::size_t offset) {
    return what + " at offset " + std::to_string(offset);
  }
  std::size_t left() const { return in_.size() - pos_; }

  Result<Value> item(std::size_t depth);
  // Takes `bytes` of the tree's budget for the item at `offset`.
  Result<void> charge(std::size_t bytes, std::size_t offset);
  // The capacity that holds `more` elements beyond `size`, growing as a
  // vector does and charging the growth.
  Result<std::size_t> charge_growth(std::size_t size, std::size_t capacity, std::size_t more,
                                    std::size_t unit, std::size_t offset);
  // Room for `more` elements, growing as a vector does and charging the
  // growth, so that the budget counts what is really allocated.
  template <class Container>
  Result<void> make_room(Container& c, std::size_t more, std::size_t offset);

  Result<Head> head();
  Result<Value> from_head(const Head& h, std::size_t depth);
  Result<Value> string(const Head& h);
  Result<Value> array(const Head& h, std::size_t depth);
  Result<Value> map(const Head& h, std::size_t depth);
  Result<Value> simple(const Head& h);
  // Appends the string's bytes to `out`, or points `borrowed` at them.
  Result<void> take_string(const Head& h, std::string& out, std::string_view* borrowed = nullptr);
  bool at_break() const { return pos_ < in_.size() && in_[pos_] == kBreak; }

  std::span<const std::uint8_t> in_;
  std::size_t pos_ = 0;
  const bool borrow_;
  const std::size_t limit_;
  std::size_t budget_;
};

Result<void> Decoder::charge(std::size_t bytes, std::size_t offset) {
  if (bytes > budget_) {
    return fail(
        at("decoded items need more than " + std::to_string(limit_) + " bytes of memory", offset));
  }
  budget_ -= bytes;
  return {};
}

Result<std::size_t> Decoder::charge_growth(std::size_t size, std::size_t capacity, std::size_t more,
                                           std::size_t unit, std::size_t offset) {
  if (capacity - size >= more)
    return capacity;
  std::size_t grown = std::max(size + more, 2 * capacity);
  // While it moves, the old block and the new one are both held.
  if (auto r = charge(grown * unit, offset); !r)
    return r.failure();
  budget_ += capacity * unit;
  return grown;
}

template <class Container>
Result<void> Decoder::make_room(Container& c, std::size_t more, std::size_t offset) {
  auto capacity =
      charge_growth(c.size(), c.capacity(), more, sizeof(typename Container::value_type), offset);
  if (!capacity)
    return capacity.failure();
  c.reserve(*capacity);
  return {};
}

Result<Value> Decoder::root() {
  if (auto r = charge(sizeof(Value), 0); !r)
    return r.failure();
  return item(0);
}

Result<Head> Decoder::head() {
  if (left() == 0)
    return fail(at("unexpected end of input", pos_));
  Head h{static_cast<Major>(in_[pos_] >> 5), static_cast<std::uint8_t>(in_[pos_] & 0x1F), 0, pos_};
  ++pos_;
  if (h.info < 24) {
    h.argument = h.info;
    return h;
  }
  if (h.info == kIndefinite) {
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

Result<Value> Decoder::item(std::size_t depth) {
  auto h = head();
  if (!h)
    return h.failure();
  std::vector<std::uint64_t> tags;
  // Tags are read in a loop, not by recursion, so a long chain costs no stack.
  while (h->major == Major::Tag) {
    if (auto r = make_room(tags, 1, h->offset); !r)
      return r.failure();
    tags.push_back(h->argument);
    h = head();
    if (!h)
      return h.failure();
  }
  auto value = from_head(*h, depth);
  if (value && !tags.empty())
    value->tags = std::move(tags);
  return value;
}

Result<Value> Decoder::from_head(const Head& h, std::size_t depth) {
  switch (h.major) {
    case Major::Unsigned:
      return Value::uint(h.argument);
    case Major::Negative:
      return Value::negative(h.argument);
    case Major::Bytes:
    case Major::Text:
      return string(h);
    case Major::Array:
      return array(h, depth);
    case Major::Map:
      return map(h, depth);
    case Major::Simple:
      return simple(h);
    case Major::Tag:
      break;
  }
  return fail(at("unexpected tag", h.offset));
}

Result<void> Decoder::take_string(const Head& h, std::string& out, std::string_view* borrowed) {
  if (h.argument > left()) {
    return fail(at("length " + std::to_string(h.argument) + " exceeds the " +
                       std::to_string(left()) + " bytes left",
                   h.offset));
  }
  std::string_view chunk(reinterpret_cast<const char*>(in_.data() + pos_), h.argument);
  if (h.major == Major::Text && !is_utf8(chunk)) {
    return fail(at("invalid UTF-8 in text", h.offset));
  }
  if (borrowed != nullptr) {
    // Charged as the copy would be, so that an input fails or passes the
    // budget, at the same offset, either way.
    if (auto r = charge_growth(0, out.capacity(), chunk.size(), 1, h.offset); !r)
      return r.failure();
    *borrowed = chunk;
    pos_ += h.argument;
    return {};
  }
  if (auto r = make_room(out, chunk.size(), h.offset); !r)
    return r;
  out.append(chunk);
  pos_ += h.argument;
  return {};
}

Result<Value> Decoder::string(const Head& h) {
  Value v;
  v.type = h.major == Major::Text ? Type::Text : Type::Bytes;
  if (!h.indefinite()) {
    if (auto r = take_string(h, v.data, borrow_ ? &v.borrowed : nullptr); !r)
      return r.failure();
    return v;
  }
  v.indefinite = true;
  while (!at_break()) {
    auto chunk = head();
    if (!chunk)
      return chunk.failure();
    if (chunk->major != h.major || chunk->indefinite()) {
      return fail(at("invalid chunk in an indefinite-length string", chunk->offset));
    }
    if (auto r = take_string(*chunk, v.data); !r)
      return r.failure();
  }
  ++pos_;
  return v;
}

Result<Value> Decoder::array(const Head& h, std::size_t depth) {
  if (depth >= kMaxDepth)
    return fail(at("nesting deeper than 256 levels", h.offset));
  Value v = Value::array({});
  if (h.indefinite()) {
    v.indefinite = true;
    while (!at_break()) {
      if (auto r = make_room(v.items, 1, pos_); !r)
        return r.failure();
      auto element = item(depth + 1);
      if (!element)
        return element.failure();
      v.items.push_back(std::move(*element));
    }
    ++pos_;
    return v;
  }
  // Every element takes at least one byte, so a count beyond what is left is a lie.
  if (h.argument > left()) {
    return fail(at("array of " + std::to_string(h.argument) + " items exceeds the " +
                       std::to_string(left()) + " bytes left",
                   h.offset));
  }
  // The declared count is reserved only when the budget holds it; otherwise
  // the items must prove they exist, one at a time. Nested heads that each
  // declare what is left thus never reserve it over and over.
  if (h.argument * sizeof(Value) <= budget_) {
    if (auto r = make_room(v.items, h.argument, h.offset); !r)
      return r.failure();
  }
  for (std::uint64_t i = 0; i < h.argument; ++i) {
    if (auto r = make_room(v.items, 1, pos_); !r)
      return r.failure();
    auto element = item(depth + 1);
    if (!element)
      return element.failure();
    v.items.push_back(std::move(*element));
  }
  return v;
}

Result<Value> Decoder::map(const Head& h, std::size_t depth) {
  if (depth >= kMaxDepth)
    return fail(at("nesting deeper than 256 levels", h.offset));
  Value v = Value::map({});
  auto entry = [&]() -> Result<void> {
    if (auto r = make_room(v.entries, 1, pos_); !r)
      return r;
    auto key = item(depth + 1);
    if (!key)
      return key.failure();
    auto value = item(depth + 1);
    if (!value)
      return value.failure();
    v.entries.push_back({std::move(*key), std::move(*value)});
    return {};
  };
  if (h.indefinite()) {
    v.indefinite = true;
    while (!at_break()) {
      if (auto r = entry(); !r)
        return r.failure();
    }
    ++pos_;
    return v;
  }
  if (h.argument > left() / 2) {
    return fail(at("map of " + std::to_string(h.argument) + " entries exceeds the " +
                       std::to_string(left()) + " bytes left",
                   h.offset));
  }
  if (h.argument * sizeof(MapEntry) <= budget_) {
    if (auto r = make_room(v.entries, h.argument, h.offset); !r)
      return r.failure();
  }
  for (std::uint64_t i = 0; i < h.argument; ++i) {
    if (auto r = entry(); !r)
      return r.failure();
  }
  return v;
}

Result<Value> Decoder::simple(const Head& h) {
  switch (h.info) {
    case 20:
    case 21:
      return Value::boolean(h.info == 21);
    case 22:
      return Value::null();
    case 23:
      return Value::undefined();
    case 24:
      if (h.argument < 32) {
        return fail(at("invalid simple value " + std::to_string(h.argument), h.offset));
      }
      return Value::simple(static_cast<std::uint8_t>(h.argument));
    case 25:
      return Value::float64(half_to_double(static_cast<std::uint16_t>(h.argument)));
    case 26:
      return Value::float64(std::bit_cast<float>(static_cast<std::uint32_t>(h.argument)));
    case 27:
      return Value::float64(std::bit_cast<double>(h.argument));
    case kIndefinite:
      return fail(at("unexpected break", h.offset));
    default:
      return Value::simple(h.info);
  }
}

Result<Value> run_decoder(std::span<const std::uint8_t> input, bool borrow) {
  Decoder decoder(input, borrow);
  // The budget keeps a decode small, but the allocator may still refuse; that
  // is one more way for the input to fail, never an exception for the caller.
  try {
    return decoder.root();
  } catch (const std::bad_alloc&) {
    return fail(decoder.at_current("out of memory"));
  } catch (const std::length_error&) {
    return fail(decoder.at_current("out of memory"));
  }
}

}  // namespace

Result<Value> decode(std::span<const std::uint8_t> input) {
  return run_decoder(input, false);
}

Result<Value> decode_borrowed(std::span<const std::uint8_t> input) {
  return run_decoder(input, true);
}

}  // namespace uvo::cbor
