/*
 * Builds, writes, reads and prints CBOR items held as `Value` trees. The `Value` factories set the
 * type and keep every scalar in `number` (a float as its bit pattern) and every string in `data`.
 * `Writer::value` walks such a tree and appends heads and payloads to a byte buffer; it can leave
 * large byte strings out as splices, which `SplicedEncoding` puts back by offset. `decode` and
 * `decode_borrowed` run a recursive `Decoder` that checks every head and charges every allocation
 * against a memory budget scaled to the input size, so an overrun or a refusing allocator becomes
 * a failure. `diagnostic` prints a tree in CBOR diagnostic notation.
 */
#include "base/cbor.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>

#include "base/hex.h"
#include "base/utf8.h"

namespace uvo::cbor {

// ---- Value ----

Value Value::uint(std::uint64_t value) {
  Value v;
  v.type = Type::Unsigned;
  v.number = value;
  return v;
}

Value Value::negative(std::uint64_t n) {
  Value v;
  v.type = Type::Negative;
  v.number = n;
  return v;
}

// Negative integers are stored as n where the value is -1 - n, so -1 becomes negative(0) and -5
// becomes negative(4). Computing -(value + 1) instead of -value - 1 keeps INT64_MIN in range,
// giving INT64_MAX.
Value Value::integer(std::int64_t value) {
  if (value >= 0)
    return uint(static_cast<std::uint64_t>(value));
  return negative(static_cast<std::uint64_t>(-(value + 1)));
}

Value Value::bytes(std::span<const std::uint8_t> bytes) {
  Value v;
  v.type = Type::Bytes;
  v.data.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return v;
}

Value Value::bytes_of(std::string_view bytes) {
  Value v;
  v.type = Type::Bytes;
  v.data = bytes;
  return v;
}

Value Value::text(std::string_view text) {
  Value v;
  v.type = Type::Text;
  v.data = text;
  return v;
}

Value Value::array(std::vector<Value> items) {
  Value v;
  v.type = Type::Array;
  v.items = std::move(items);
  return v;
}

Value Value::map(std::vector<MapEntry> entries) {
  Value v;
  v.type = Type::Map;
  v.entries = std::move(entries);
  return v;
}

Value Value::boolean(bool value) {
  Value v;
  v.type = Type::Bool;
  v.number = value ? 1 : 0;
  return v;
}

Value Value::null() {
  return Value{};
}

Value Value::undefined() {
  Value v;
  v.type = Type::Undefined;
  return v;
}

Value Value::simple(std::uint8_t value) {
  Value v;
  v.type = Type::Simple;
  v.number = value;
  return v;
}

// The double is kept as its raw 64-bit pattern, so NaN payloads and the sign of zero survive;
// float_value turns it back.
Value Value::float64(double value) {
  Value v;
  v.type = Type::Float;
  v.number = std::bit_cast<std::uint64_t>(value);
  return v;
}

// Inserting at the front makes the last tag applied the outermost, and the writer emits tags in
// vector order: Value::uint(5).tagged(1).tagged(2) holds tags {2, 1} and writes as 2(1(5)).
Value Value::tagged(std::uint64_t tag) && {
  tags.insert(tags.begin(), tag);
  return std::move(*this);
}

double Value::float_value() const {
  return std::bit_cast<double>(number);
}

// Map entries are compared position by position, so two maps holding the same entries in a
// different order are unequal. The indefinite flag is not compared, so an indefinite-length item
// equals its definite form.
bool operator==(const Value& a, const Value& b) {
  if (a.type != b.type || a.number != b.number || a.chars() != b.chars() || a.tags != b.tags ||
      a.items != b.items || a.entries.size() != b.entries.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.entries.size(); ++i) {
    if (!(a.entries[i].key == b.entries[i].key) || !(a.entries[i].value == b.entries[i].value)) {
      return false;
    }
  }
  return true;
}

// ---- Writer ----

void Writer::head(Major major, std::uint64_t argument) {
  // The major type fills the top three bits of the initial byte; the low five hold either the
  // argument itself or a width code from 24 to 27.
  auto initial = static_cast<std::uint8_t>(static_cast<std::uint8_t>(major) << 5);
  auto put_be = [&](int width) {
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) {
      out_.push_back(static_cast<std::uint8_t>(argument >> shift));
    }
  };
  // The shortest width that holds the argument is chosen. For a byte string of 500 bytes, 500 is
  // above 0xFF but within 0xFFFF, so the head is 0x59 followed by 0x01 0xF4.
  if (argument < 24) {
    out_.push_back(static_cast<std::uint8_t>(initial | argument));
  } else if (argument <= 0xFF) {
    out_.push_back(initial | 24);
    put_be(1);
  } else if (argument <= 0xFFFF) {
    out_.push_back(initial | 25);
    put_be(2);
  } else if (argument <= 0xFFFFFFFF) {
    out_.push_back(initial | 26);
    put_be(4);
  } else {
    out_.push_back(initial | 27);
    put_be(8);
  }
}

void Writer::integer(std::int64_t value) {
  if (value >= 0) {
    uint(static_cast<std::uint64_t>(value));
  } else {
    negative(static_cast<std::uint64_t>(-(value + 1)));
  }
}

void Writer::make_room(std::size_t count) {
  // A large string grows the buffer once, with room for the small items after it.
  if (out_.capacity() - out_.size() < count + 9) {
    out_.reserve(std::max(out_.capacity() * 2, out_.size() + count + 128));
  }
}

void Writer::bytes(std::span<const std::uint8_t> bytes) {
  // With a splice list attached, a byte string of at least kSpliceFrom bytes gets only its head in
  // out_. The recorded position is just after that head, where its payload belongs in the full
  // encoding. The span is stored, not copied, so its bytes must stay alive while the encoding is
  // viewed.
  if (splices_ != nullptr && bytes.size() >= kSpliceFrom) {
    head(Major::Bytes, bytes.size());
    splices_->push_back({out_.size(), bytes});
    return;
  }
  make_room(bytes.size());
  head(Major::Bytes, bytes.size());
  out_.insert(out_.end(), bytes.begin(), bytes.end());
}

void Writer::text(std::string_view text) {
  make_room(text.size());
  head(Major::Text, text.size());
  out_.insert(out_.end(), text.begin(), text.end());
}

void Writer::boolean(bool value) {
  // 0xF4 to 0xF7 are major type 7 with simple values 20 to 23: false, true, null and undefined.
  out_.push_back(value ? 0xF5 : 0xF4);
}
void Writer::null() {
  out_.push_back(0xF6);
}
void Writer::undefined() {
  out_.push_back(0xF7);
}

void Writer::simple(std::uint8_t value) {
  // Values below 24 fit in the initial byte; the rest take the two-byte form 0xF8 followed by the
  // value.
  if (value < 24) {
    out_.push_back(static_cast<std::uint8_t>(0xE0 | value));
  } else {
    out_.push_back(0xF8);
    out_.push_back(value);
  }
}

void Writer::float64(double value) {
  // Always the eight-byte form with the bits big-endian, whatever width a decoded float had: 1.5
  // is written as FB 3F F8 00 00 00 00 00 00.
  out_.push_back(0xFB);
  auto bits = std::bit_cast<std::uint64_t>(value);
  for (int shift = 56; shift >= 0; shift -= 8) {
    out_.push_back(static_cast<std::uint8_t>(bits >> shift));
  }
}

void Writer::value(const Value& item) {
  // Each tag is its own head, written before the item's head, outermost first.
  for (std::uint64_t t : item.tags)
    tag(t);
  switch (item.type) {
    case Type::Unsigned:
      return uint(item.number);
    case Type::Negative:
      return negative(item.number);
    case Type::Bytes:
      return bytes(item.byte_span());
    case Type::Text:
      return text(item.chars());
    case Type::Array:
      // Heads get the element or entry count, and the indefinite flag is not consulted here, so a
      // decoded indefinite-length item is written back with a definite length.
      array(item.items.size());
      for (const Value& element : item.items)
        value(element);
      return;
    case Type::Map:
      map(item.entries.size());
      for (const MapEntry& entry : item.entries) {
        value(entry.key);
        value(entry.value);
      }
      return;
    case Type::Bool:
      return boolean(item.number != 0);
    case Type::Null:
      return null();
    case Type::Undefined:
      return undefined();
    case Type::Simple:
      return simple(static_cast<std::uint8_t>(item.number));
    case Type::Float:
      return float64(item.float_value());
  }
}

Bytes encode(const Value& item) {
  Bytes out;
  Writer(out).value(item);
  return out;
}

// Gives the full encoding's length: the bytes in `rest`, which hold only the heads of spliced
// strings, plus every splice's payload.
std::size_t SplicedEncoding::size() const {
  std::size_t total = rest.size();
  for (const Splice& splice : splices)
    total += splice.bytes.size();
  return total;
}

// For a `rest` of 10 bytes with one 100-byte splice at 3, the encoding is rest[0,3), the splice,
// then rest[3,10). A call with offset 2 and count 5 yields rest[2,3) and the splice's first 4
// bytes. Splices must be in ascending order of `at`, which holds because the writer appends them
// as it goes. The spans point into `rest` and the splices, and a count that runs past the end
// simply stops there.
void SplicedEncoding::views(std::size_t offset, std::size_t count,
                            std::vector<std::span<const std::uint8_t>>& out) const {
  // Walks the encoding as alternating runs of `rest` and splices.
  std::size_t rest_at = 0;   // where the next run of `rest` starts
  std::size_t position = 0;  // offset in the whole encoding of that run
  auto take = [&](std::span<const std::uint8_t> run) {
    std::size_t end = position + run.size();
    // A run that ends at or before `offset` is skipped whole; once `count` reaches zero no run
    // adds anything.
    if (count > 0 && end > offset) {
      std::size_t skip = offset > position ? offset - position : 0;
      std::size_t length = std::min(run.size() - skip, count);
      out.push_back(run.subspan(skip, length));
      offset += length;
      count -= length;
    }
    position = end;
  };
  for (const Splice& splice : splices) {
    take(std::span(rest).subspan(rest_at, splice.at - rest_at));
    take(splice.bytes);
    rest_at = splice.at;
  }
  take(std::span(rest).subspan(rest_at));
}

// ---- Decoder ----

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

// Exponent 0 is subnormal: the mantissa times 2^-24. Other exponents below 31 add the hidden 1024
// and scale by exponent - 25, so 0x3C00 (exponent 15, mantissa 0) gives 1024 * 2^-10 = 1.0.
// Exponent 31 is infinity or NaN. The sign bit is applied last, so 0x8000 gives -0.0.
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
// With the floor, the limit is 16 * size + 65536: a 1000-byte input may allocate 81,536 bytes of
// tree.
constexpr std::size_t kTreeBytesFloor = 64 * 1024;

// Reads one item recursively from pos_, which only moves forward. Each Value, tag list, element or
// entry vector and string copy is charged against budget_, which starts at limit_. With borrow_, a
// definite-length string points into the input instead of being copied.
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

// The failure text names the whole limit, not what is left of it.
Result<void> Decoder::charge(std::size_t bytes, std::size_t offset) {
  if (bytes > budget_) {
    return fail(
        at("decoded items need more than " + std::to_string(limit_) + " bytes of memory", offset));
  }
  budget_ -= bytes;
  return {};
}

// Example with unit 120: size 3, capacity 4, more 2 gives grown = max(5, 8) = 8. The budget must
// hold 960 bytes at once, then 480 come back for the freed block, a net cost of 480. With capacity
// 0, grown is just size + more.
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
  // The budget assumes the container ends up with exactly the capacity that was charged.
  c.reserve(*capacity);
  return {};
}

Result<Value> Decoder::root() {
  // Only the root Value needs this charge; every other Value lives in an array or entry vector
  // whose growth is charged.
  if (auto r = charge(sizeof(Value), 0); !r)
    return r.failure();
  return item(0);
}

Result<Head> Decoder::head() {
  if (left() == 0)
    return fail(at("unexpected end of input", pos_));
  // The offset is taken before advancing, so failures point at the initial byte of the item.
  Head h{static_cast<Major>(in_[pos_] >> 5), static_cast<std::uint8_t>(in_[pos_] & 0x1F), 0, pos_};
  ++pos_;
  if (h.info < 24) {
    h.argument = h.info;
    return h;
  }
  // 31 marks an indefinite length, and under major type 7 it is the break byte. Integers and tags
  // have no indefinite form.
  if (h.info == kIndefinite) {
    if (h.major == Major::Unsigned || h.major == Major::Negative || h.major == Major::Tag) {
      return fail(at("indefinite length on an item that has none", h.offset));
    }
    return h;
  }
  // 28 to 30 are reserved.
  if (h.info > 27) {
    return fail(at("invalid additional information " + std::to_string(h.info), h.offset));
  }
  // Codes 24 to 27 select 1, 2, 4 or 8 big-endian argument bytes: 0x19 0x01 0xF4 gives 500.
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
  // Tags are attached only on success; on failure the vector is dropped with the error.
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
  // item() consumes every tag head before calling here, so this text is reached only for a tag
  // head passed in directly.
  return fail(at("unexpected tag", h.offset));
}

Result<void> Decoder::take_string(const Head& h, std::string& out, std::string_view* borrowed) {
  // The length is checked against the bytes left before the view is formed, so no declared length,
  // up to 2^64 - 1, reads past in_.
  if (h.argument > left()) {
    return fail(at("length " + std::to_string(h.argument) + " exceeds the " +
                       std::to_string(left()) + " bytes left",
                   h.offset));
  }
  std::string_view chunk(reinterpret_cast<const char*>(in_.data() + pos_), h.argument);
  // The check runs on each chunk alone, so in an indefinite-length text every chunk must be valid
  // UTF-8 by itself.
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
  // With borrow_, a definite string leaves data empty and points borrowed into the input. An
  // indefinite string is always copied chunk by chunk into data, because its bytes are not
  // contiguous.
  Value v;
  v.type = h.major == Major::Text ? Type::Text : Type::Bytes;
  if (!h.indefinite()) {
    if (auto r = take_string(h, v.data, borrow_ ? &v.borrowed : nullptr); !r)
      return r.failure();
    return v;
  }
  v.indefinite = true;
  // At the end of the input at_break is false, so head() reports the unexpected end instead of
  // looping.
  while (!at_break()) {
    auto chunk = head();
    if (!chunk)
      return chunk.failure();
    // Every chunk must be a definite-length string of the same major type, so nested indefinite
    // chunks and byte chunks inside a text string both fail.
    if (chunk->major != h.major || chunk->indefinite()) {
      return fail(at("invalid chunk in an indefinite-length string", chunk->offset));
    }
    if (auto r = take_string(*chunk, v.data); !r)
      return r.failure();
  }
  // Steps over the break byte 0xFF.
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
      // The slot is paid for before the element is read, so the vector's growth is charged ahead
      // of the element's own allocations.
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
  // Growth is charged before the key is read, as for array elements.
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
  // Each entry takes at least two bytes, a key and a value, so with 5 bytes left a map of 3
  // entries fails because 3 > 5 / 2.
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

// Info 20 to 23 are false, true, null and undefined; 24 is a two-byte simple value; 25 to 27 are
// half, single and double floats; 31 is a break that no open indefinite item expected. Info 0 to
// 19 are one-byte simple values, and 28 to 30 have already failed in head().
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
      // Values below 32 have a one-byte form, and their two-byte form is not well formed.
      if (h.argument < 32) {
        return fail(at("invalid simple value " + std::to_string(h.argument), h.offset));
      }
      return Value::simple(static_cast<std::uint8_t>(h.argument));
    case 25:
      // Every width is widened to double, so a decoded float keeps its value but not its width.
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

}  // namespace

namespace {

Result<Value> run_decoder(std::span<const std::uint8_t> input, bool borrow) {
  Decoder decoder(input, borrow);
  // The budget keeps a decode small, but the allocator may still refuse; that
  // is one more way for the input to fail, never an exception for the caller.
  try {
    return decoder.root();
  } catch (const std::bad_alloc&) {
    // at_current gives the offset the decoder had reached when the allocation failed. The
    // length_error branch covers a reserve beyond the container's maximum size.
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

// ---- Diagnostic notation ----

std::string float_text(double value) {
  // 3.0 prints as "3" in fixed form and gains ".0" to become "3.0". 1e20 is outside the plain
  // range and gets the shortest form "1e+20", which keeps its 'e'. Zero prints as "0.0" and
  // negative zero as "-0.0".
  if (std::isnan(value))
    return "NaN";
  if (std::isinf(value))
    return value > 0 ? "inf" : "-inf";
  char buf[400];
  double magnitude = std::fabs(value);
  bool plain = magnitude == 0 || (magnitude >= 1e-5 && magnitude < 1e16);
  auto [end, ec] = plain ? std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed)
                         : std::to_chars(buf, buf + sizeof buf, value);
  std::string text(buf, end);
  if (text.find_first_of(".e") == std::string::npos)
    text += ".0";
  return text;
}

std::string decimal(const Value& integer) {
  // Unsigned prints its number as is. Negative n prints -1 - n: negative(4) gives "-5".
  if (integer.type != Type::Negative)
    return std::to_string(integer.number);
  // -1 - n, where n + 1 may not fit 64 bits.
  if (integer.number == UINT64_MAX)
    return "-18446744073709551616";
  return "-" + std::to_string(integer.number + 1);
}

namespace {

void diag_string(std::string_view data, bool text, std::string& out) {
  if (!text) {
    out += "h'" + to_hex(data) + "'";
    return;
  }
  out += '"';
  for (unsigned char c : data) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      out += "\\u00" + to_hex(std::span(&c, 1));
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

void diag_float(double value, std::string& out) {
  if (std::isnan(value)) {
    out += "NaN";
  } else if (std::isinf(value)) {
    // Diagnostic notation spells the infinities Infinity and -Infinity, where float_text gives inf
    // and -inf.
    out += value > 0 ? "Infinity" : "-Infinity";
  } else {
    out += float_text(value);
  }
}

void diag(const Value& v, std::string& out) {
  // Each tag opens "N(" here and the matching ")" is added after the item, so tags {2, 1} on 5
  // print as 2(1(5)). Indefinite lengths are not marked, so they print the same as the definite
  // form.
  for (std::uint64_t t : v.tags)
    out += std::to_string(t) + "(";
  switch (v.type) {
    case Type::Unsigned:
    case Type::Negative:
      out += decimal(v);
      break;
    case Type::Bytes:
    case Type::Text:
      diag_string(v.chars(), v.type == Type::Text, out);
      break;
    case Type::Array:
      out += '[';
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        if (i)
          out += ", ";
        diag(v.items[i], out);
      }
      out += ']';
      break;
    case Type::Map:
      out += '{';
      for (std::size_t i = 0; i < v.entries.size(); ++i) {
        if (i)
          out += ", ";
        diag(v.entries[i].key, out);
        out += ": ";
        diag(v.entries[i].value, out);
      }
      out += '}';
      break;
    case Type::Bool:
      out += v.number ? "true" : "false";
      break;
    case Type::Null:
      out += "null";
      break;
    case Type::Undefined:
      out += "undefined";
      break;
    case Type::Simple:
      out += "simple(" + std::to_string(v.number) + ")";
      break;
    case Type::Float:
      diag_float(v.float_value(), out);
      break;
  }
  out.append(v.tags.size(), ')');
}

}  // namespace

std::string diagnostic(const Value& item) {
  std::string out;
  diag(item, out);
  return out;
}

}  // namespace uvo::cbor
