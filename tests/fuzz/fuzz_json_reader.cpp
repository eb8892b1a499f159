// The JSON reader, which reads the usual texts on a path of its own and
// hands everything else to the library's parser. Its promise: on any text
// both give the same outcome, the same error text or the same tree with the
// same byte offsets; and a tree that reads dumps to a text that reads again
// to the same dump. Memory: the two trees of the input at once.
#include "base/json_parse.h"
#include "base/json_tree.h"
#include "tests/fuzz/fuzz_promise.h"
#include "tests/support/json_library_parse.h"

namespace {

using uvo::json::Value;

constexpr uvo::fuzz::MemoryBound kBound{8 * sizeof(Value), 64 << 10};

bool same_tree(const Value& a, const Value& b);

bool same_members(const uvo::json::Object& a, const uvo::json::Object& b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].key != b[i].key || a[i].key_end != b[i].key_end || !same_tree(a[i].value, b[i].value))
      return false;
  }
  return true;
}

bool same_items(const uvo::json::Array& a, const uvo::json::Array& b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same_tree(a[i], b[i]))
      return false;
  }
  return true;
}

bool same_tree(const Value& a, const Value& b) {
  if (a.end != b.end || a.data.index() != b.data.index())
    return false;
  if (const auto* object = std::get_if<uvo::json::Object>(&a.data))
    return same_members(*object, std::get<uvo::json::Object>(b.data));
  if (const auto* array = std::get_if<uvo::json::Array>(&a.data))
    return same_items(*array, std::get<uvo::json::Array>(b.data));
  if (const auto* number = std::get_if<uvo::json::Float>(&a.data)) {
    const auto& other = std::get<uvo::json::Float>(b.data);
    return number->text == other.text && number->value == other.value;
  }
  return uvo::json::dump(a) == uvo::json::dump(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> input(data, size);
  uvo::fuzz::keep_promise(input, kBound, [&] {
    const std::string_view text = uvo::fuzz::as_text(input);
    auto read = uvo::json::parse_value(text);
    auto by_library = uvo::test::parse_value_with_library(text);
    uvo::fuzz::require(read.ok() == by_library.ok(), "both read it or both refuse it");
    if (!read) {
      uvo::fuzz::require(read.error() == by_library.error(), "the same error text");
      return;
    }
    uvo::fuzz::require(same_tree(*read, *by_library), "the same tree");
    const std::string dumped = uvo::json::dump(*read);
    auto again = uvo::json::parse_value(dumped);
    uvo::fuzz::require(again.ok() && uvo::json::dump(*again) == dumped, "its dump reads again");
  });
  return 0;
}
