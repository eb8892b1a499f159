#include "tests/support/cbor_decoder.h"

#include <algorithm>
#include <string>

#include "base/out_of_memory.h"

namespace uvo::cbor {

namespace {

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
  std::string at_current(std::string what) const { return at(std::move(what), in_.position()); }

 private:
  static std::string at(std::string what, std::size_t offset) {
    return Cursor::at(std::move(what), offset);
  }
  std::size_t left() const { return in_.left(); }
  std::size_t pos() const { return in_.position(); }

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

  Result<Value> from_head(const Head& h, std::size_t depth);
  Result<Value> string(const Head& h);
  Result<Value> array(const Head& h, std::size_t depth);
  Result<Value> map(const Head& h, std::size_t depth);
  // Reads the elements of the array or map whose head was just read into
  // `out`, one `read_one` call each, with room made and charged first.
  template <class T, class ReadOne>
  Result<void> elements(const Head& h, std::vector<T>& out, ReadOne read_one);
  Result<Value> simple(const Head& h);
  bool at_break() const { return in_.at_break(); }

  Cursor in_;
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

Result<Value> Decoder::item(std::size_t depth) {
  std::vector<std::uint64_t> tags;
  auto own = in_.item([&](const Head& tag) -> Result<void> {
    if (auto r = make_room(tags, 1, tag.offset); !r)
      return r;
    tags.push_back(tag.argument);
    return {};
  });
  if (!own)
    return own.failure();
  auto value = from_head(own->head, depth);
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

Result<Value> Decoder::string(const Head& h) {
  Value v;
  v.type = h.major == Major::Text ? Type::Text : Type::Bytes;
  v.indefinite = h.indefinite();
  // A definite string may stay in the input; chunks are joined in `data`.
  const bool borrow = borrow_ && !h.indefinite();
  auto read = in_.read_string(h, [&](const Head& piece, std::string_view bytes) -> Result<void> {
    if (borrow) {
      // Charged as the copy would be, so that an input fails or passes the
      // budget, at the same offset, either way.
      if (auto r = charge_growth(0, v.data.capacity(), bytes.size(), 1, piece.offset); !r)
        return r.failure();
      v.borrowed = bytes;
      return {};
    }
    if (auto r = make_room(v.data, bytes.size(), piece.offset); !r)
      return r;
    v.data.append(bytes);
    return {};
  });
  if (!read)
    return read.failure();
  return v;
}

template <class T, class ReadOne>
Result<void> Decoder::elements(const Head& h, std::vector<T>& out, ReadOne read_one) {
  auto next = [&]() -> Result<void> {
    if (auto r = make_room(out, 1, pos()); !r)
      return r;
    return read_one();
  };
  if (h.indefinite()) {
    while (!at_break()) {
      if (auto r = next(); !r)
        return r;
    }
    in_.skip_break();
    return {};
  }
  if (auto r = in_.check_count(h); !r)
    return r;
  // The declared count is reserved only when the budget holds it; otherwise
  // the items must prove they exist, one at a time. Nested heads that each
  // declare what is left thus never reserve it over and over.
  if (h.argument * sizeof(T) <= budget_) {
    if (auto r = make_room(out, h.argument, h.offset); !r)
      return r;
  }
  for (std::uint64_t i = 0; i < h.argument; ++i) {
    if (auto r = next(); !r)
      return r;
  }
  return {};
}

Result<Value> Decoder::array(const Head& h, std::size_t depth) {
  if (auto r = Cursor::check_depth(h, depth); !r)
    return r.failure();
  Value v = Value::array({});
  v.indefinite = h.indefinite();
  auto read = elements(h, v.items, [&]() -> Result<void> {
    auto element = item(depth + 1);
    if (!element)
      return element.failure();
    v.items.push_back(std::move(*element));
    return {};
  });
  if (!read)
    return read.failure();
  return v;
}

Result<Value> Decoder::map(const Head& h, std::size_t depth) {
  if (auto r = Cursor::check_depth(h, depth); !r)
    return r.failure();
  Value v = Value::map({});
  v.indefinite = h.indefinite();
  auto read = elements(h, v.entries, [&]() -> Result<void> {
    auto key = item(depth + 1);
    if (!key)
      return key.failure();
    auto value = item(depth + 1);
    if (!value)
      return value.failure();
    v.entries.push_back({std::move(*key), std::move(*value)});
    return {};
  });
  if (!read)
    return read.failure();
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
    case 26:
    case 27:
      return Value::float64(float_of(h));
    case 31:
      return fail(at("unexpected break", h.offset));
    default:
      return Value::simple(h.info);
  }
}

Result<Value> run_decoder(std::span<const std::uint8_t> input, bool borrow) {
  Decoder decoder(input, borrow);
  // The budget keeps a decode small, but the allocator may still refuse.
  return failing_out_of_memory([&] { return decoder.root(); },
                               [&] { return decoder.at_current("out of memory"); });
}

}  // namespace

Result<Value> decode(std::span<const std::uint8_t> input) {
  return run_decoder(input, false);
}

Result<Value> decode_borrowed(std::span<const std::uint8_t> input) {
  return run_decoder(input, true);
}

}  // namespace uvo::cbor
