// The streaming record reader (base/cbor_record.h) against the tree reader
// that it replaced (tree_record_reader.h), on a union and a record that hold
// every kind of field, under the rules of each format; the input's first
// byte picks the rules and whether a union or a record is read. Property:
// whatever the tree decoder holds in its memory budget, both readers give
// the same value or the same failure text, offsets included; the tree alone
// may meet its budget. Memory: the tree (see fuzz_cbor) and the two values.
#include <cstdio>
#include <deque>
#include <string>
#include <tuple>

#include "base/cbor_record.h"
#include "base/cbor_tagged_union.h"
#include "tests/fuzz/fuzz_promise.h"
#include "tests/fuzz/tree_record_reader.h"
#include "tests/support/cbor_tree.h"

namespace {

using namespace uvo;
using cbor::Rules;

// The first figure is fuzz_cbor's allowance of four tree Values per input byte, plus 64 for the
// two values that the readers build.
constexpr fuzz::MemoryBound kBound{4 * sizeof(cbor::Value) + 64, 64 << 10};

// One field of each scalar kind the record reader offers: text, bytes, nullable text, a bounded
// uint and a bool. The defaulted == lets require_same compare whole values.
struct Sample {
  std::string name;
  Bytes blob;
  std::optional<std::string> note;
  std::uint32_t n = 0;
  bool flag = false;
  bool operator==(const Sample&) const = default;
};

// Holds the list kinds: lists of records, of texts and of ids read element by element, plus a u64
// that spans the full range.
struct Holder {
  std::vector<Sample> samples;
  std::vector<std::string> texts;
  std::vector<Bytes> ids;
  std::uint64_t big = 0;
  bool operator==(const Holder&) const = default;
};

// Has no fields, for the body-less variant "unit-v1".
struct Unit {
  bool operator==(const Unit&) const = default;
};

using Thing = std::variant<Sample, Holder, Unit>;

// One element of an id: a uint no larger than 255, named "u8" in failure texts. The cast keeps
// every bit, since larger values fail in read_uint.
Result<std::uint8_t> read_byte(cbor::Cursor& c, const Rules& rules) {
  auto byte = cbor::read_uint(c, 255, "u8", rules);
  if (!byte)
    return byte.failure();
  return static_cast<std::uint8_t>(*byte);
}

// An id is a CBOR list of small uints, not a byte string, so read_list runs here with an element
// reader of the harness.
Result<Bytes> read_id(cbor::Cursor& c, const Rules& rules) {
  return cbor::read_list<std::uint8_t>(c, rules, read_byte);
}

// The production tables of both records and the union, for one set of rules.
struct Streaming {
  // Members are built in declaration order, so sample_shape and sample_fields exist before
  // holder_fields' record_element and the union's variants refer to them. Since these readers
  // point into this object, it must stay where it was built.
  explicit Streaming(const Rules& rules)
      : sample_shape{"struct Sample", rules},
        holder_shape{"map", rules},
        sample_fields{
            cbor::text_field(&Sample::name, "name"),
            cbor::bytes_field(&Sample::blob, "blob"),
            cbor::nullable_text_field(&Sample::note, "note"),
            cbor::uint_field(&Sample::n, "n", UINT32_MAX, "u32"),
            cbor::bool_field(&Sample::flag, "flag"),
        },
        holder_fields{
            cbor::list_field(&Holder::samples, "samples",
                             cbor::record_element<Sample>(sample_shape, sample_fields)),
            cbor::list_field(&Holder::texts, "texts", cbor::text_element()),
            cbor::list_field(&Holder::ids, "ids", cbor::Element<Bytes>{read_id, {}, {}}),
            cbor::uint_field(&Holder::big, "big", UINT64_MAX, "u64"),
        },
        thing{"internally tagged enum Thing",
              rules,
              {"sample-v1", "struct variant Thing::Sample", sample_fields},
              {"holder-v1", "struct variant Thing::Holder", holder_fields},
              {"unit-v1", "unit variant Thing::Unit"}} {}

  cbor::RecordShape sample_shape;
  cbor::RecordShape holder_shape;
  std::vector<cbor::Field<Sample>> sample_fields;
  std::vector<cbor::Field<Holder>> holder_fields;
  cbor::TaggedUnion<Thing> thing;
};

// Lets a plain function pointer stand where a tree Reader is expected, with T taken from its
// signature.
template <class T>
fuzz::tree::Reader<T> tree_reader(Result<T> (*read)(const cbor::Value&, const Rules&)) {
  return read;
}

// Turns an element reader into a reader of a whole list. The element is captured by value, so the
// returned reader outlives the argument.
template <class T>
fuzz::tree::Reader<std::vector<T>> list_of(fuzz::tree::Reader<T> element) {
  return [element](const cbor::Value& v, const Rules& rules) {
    return fuzz::tree::read_list<T>(v, rules, element);
  };
}

// Wraps a variant's result in Thing and passes a failure on unchanged, so its text still matches
// the streaming union's.
template <class T>
Result<Thing> as_thing(Result<T> value) {
  if (!value)
    return value.failure();
  return Thing(std::move(*value));
}

// The same tables for the tree reader.
struct Reference {
  // These tables mirror Streaming field for field, with the same keys, bounds and type names, so
  // that failure texts can be compared character for character.
  explicit Reference(const Rules& rules) : rules(rules) {
    using namespace fuzz::tree;
    // note is Optional here, to stand beside nullable_text_field in the streaming table.
    sample_fields = {
        field(&Sample::name, "name", tree_reader(read_text)),
        field(&Sample::blob, "blob", tree_reader(read_bytes)),
        field(&Sample::note, "note", tree_reader(read_nullable_text), Presence::Optional),
        field(&Sample::n, "n",
              Reader<std::uint32_t>(
                  [](const cbor::Value& v, const Rules& r) -> Result<std::uint32_t> {
                    // The same bound and "u32" name as the streaming field, so an out-of-range n
                    // fails with the same text.
                    auto n = read_uint(v, UINT32_MAX, "u32", r);
                    if (!n)
                      return n.failure();
                    return static_cast<std::uint32_t>(*n);
                  })),
        field(&Sample::flag, "flag", tree_reader(read_bool)),
    };
    // The shape is captured by value because this local ends with the constructor. Through this,
    // the reader uses sample_fields, so a Reference must not move either.
    const cbor::RecordShape sample_shape{"struct Sample", rules};
    Reader<Sample> sample = [this, sample_shape](const cbor::Value& v, const Rules&) {
      return read_record<Sample>(v, sample_shape, std::span(sample_fields));
    };
    // Mirrors read_id: the item is read as a sequence, and then each element as a uint no larger
    // than 255.
    Reader<Bytes> id = [](const cbor::Value& v, const Rules& r) -> Result<Bytes> {
      auto elements = read_sequence(v, r);
      if (!elements)
        return elements.failure();
      Bytes out;
      for (const cbor::Value& element : *elements) {
        auto byte = read_uint(element, 255, "u8", r);
        if (!byte)
          return byte.failure();
        out.push_back(static_cast<std::uint8_t>(*byte));
      }
      return out;
    };
    holder_fields = {
        field(&Holder::samples, "samples", list_of<Sample>(sample)),
        field(&Holder::texts, "texts", list_of<std::string>(tree_reader(read_text))),
        field(&Holder::ids, "ids", list_of<Bytes>(id)),
        field(&Holder::big, "big", Reader<std::uint64_t>([](const cbor::Value& v, const Rules& r) {
          return read_uint(v, UINT64_MAX, "u64", r);
        })),
    };
  }

  // The record is named "map", as Streaming's holder_shape is.
  Result<Holder> holder(const cbor::Value& item) const {
    return fuzz::tree::read_record<Holder>(item, {"map", rules}, std::span(holder_fields));
  }

  Result<Thing> thing(const cbor::Value& item) const {
    // The variant index counts into this array: 0 is the sample, 1 the holder, 2 the unit.
    constexpr std::string_view tags[] = {"sample-v1", "holder-v1", "unit-v1"};
    auto tagged = fuzz::tree::read_tagged(item, {"internally tagged enum Thing", tags, rules});
    if (!tagged)
      return tagged.failure();
    // The unit's body still goes through read_unit_body, and a failure there is passed on before
    // Unit is returned.
    if (tagged->variant == 2) {
      if (auto unit = fuzz::tree::read_unit_body(tagged->body); !unit)
        return unit.failure();
      return Thing(Unit{});
    }
    if (tagged->variant == 0) {
      return as_thing(fuzz::tree::read_body<Sample>(
          tagged->body, {"struct variant Thing::Sample", rules}, std::span(sample_fields)));
    }
    // The remaining tag, holder-v1.
    return as_thing(fuzz::tree::read_body<Holder>(
        tagged->body, {"struct variant Thing::Holder", rules}, std::span(holder_fields)));
  }

  Rules rules;
  std::vector<fuzz::tree::Field<Sample>> sample_fields;
  std::vector<fuzz::tree::Field<Holder>> holder_fields;
};

// The messages' rules, the relay's, and two of the invite's kind.
const Rules kRuleSets[] = {
    cbor::kMessageRules,
    {.skip_tags = true, .short_keys = true},
    {.skip_tags = true,
     .array_form = true,
     .position_keys = true,
     .short_keys = true,
     .text_from_bytes = false,
     .bytes_from_text = false},
    {.skip_tags = true,
     .array_form = false,
     .position_keys = false,
     .short_keys = true,
     .text_from_bytes = false,
     .bytes_from_text = false},
};

// Passes when both readers give equal values, or when both fail with identical text. A value
// against a failure breaks the promise.
template <class T>
void require_same(const Result<T>& streamed, const Result<T>& reference) {
  if (streamed.ok() && reference.ok()) {
    fuzz::require(*streamed == *reference, "both readers give the same value");
    return;
  }
  // When the ok flags differ, the first test decides, so error() is never called on a result that
  // holds a value.
  if (streamed.ok() != reference.ok() || streamed.error() != reference.error()) {
    std::fprintf(stderr, "streamed: %s\nreference: %s\n",
                 streamed.ok() ? "(a value)" : streamed.error().c_str(),
                 reference.ok() ? "(a value)" : reference.error().c_str());
    fuzz::broken("property", "both readers fail alike");
  }
}

// These refusals come from building the tree, its item budget and allocation failure, which the
// streaming reader does not meet.
bool tree_alone_refuses(const std::string& error) {
  return error.starts_with("decoded items need more than ") || error.starts_with("out of memory");
}

template <class T>
void compare(std::span<const std::uint8_t> item, const Result<T>& streamed,
             const std::function<Result<T>(const cbor::Value&)>& reference) {
  auto tree = cbor::decode_borrowed(item);
  // A tree decoding failure counts as the reference's own failure, so malformed bytes must fail in
  // the streaming reader with the same text.
  if (!tree) {
    if (tree_alone_refuses(tree.error()))
      return;
    require_same(streamed, Result<T>(tree.failure()));
    return;
  }
  require_same(streamed, reference(*tree));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> input(data, size);
  // The first byte chooses the rules and the form, so an empty input has nothing to run.
  if (input.empty())
    return 0;
  // Built in place and never moved: their readers point into them.
  static const std::deque<std::pair<Streaming, Reference>> schemas = [] {
    // A deque keeps its elements in place as it grows, and piecewise construction builds each pair
    // in place without moving it.
    std::deque<std::pair<Streaming, Reference>> out;
    for (const Rules& rules : kRuleSets)
      out.emplace_back(std::piecewise_construct, std::forward_as_tuple(rules),
                       std::forward_as_tuple(rules));
    return out;
  }();
  // input[0] % 4 picks the rule set and bit 2 picks a union. For example, byte 0x06 gives rule set
  // 2 (array form, positional keys) and a union read, since 6 % 4 = 2 and 6 & 4 = 4.
  const Streaming& streaming = schemas[input[0] % 4].first;
  const Reference& reference = schemas[input[0] % 4].second;
  const bool as_union = input[0] & 4;
  // Only the bytes after the selector are read as the item, while keep_promise is given the whole
  // input.
  auto item = input.subspan(1);
  uvo::fuzz::keep_promise(input, kBound, [&] {
    if (as_union) {
      compare<Thing>(item, streaming.thing.decode(item),
                     [&](const cbor::Value& tree) { return reference.thing(tree); });
    } else {
      // The streaming side reads the record straight from the bytes, with no tree in between.
      compare<Holder>(item,
                      cbor::decode_record<Holder>(item, streaming.holder_shape,
                                                  std::span(streaming.holder_fields)),
                      [&](const cbor::Value& tree) { return reference.holder(tree); });
    }
  });
  return 0;
}
