// The one JSON tree. It keeps every member of every object in text order,
// duplicates included, and the byte offset where each value ends, so that a
// reader can refuse a key given twice and say where a value went wrong.
// nlohmann's own DOM folds a key given twice into one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace uvo::json {

struct Member;
struct Value;

using Array = std::vector<Value>;
using Object = std::vector<Member>;

// A number with a fraction or an exponent. Its text as written goes with it,
// so that a message or a copy of the tree shows it the way the sender wrote it.
struct Float {
  double value = 0;
  std::string text;
};

// A parsed value. Integers keep the parser's split: `std::int64_t` only for
// negative ones, `std::uint64_t` for the rest.
struct Value {
  // Null by default, as the first alternative; an initializer here would
  // need Member complete, which clang insists on.
  std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, Float, std::string, Array, Object>
      data;
  std::size_t end = 0;  // byte offset just past the value

  bool is_null() const { return std::holds_alternative<std::nullptr_t>(data); }
  // The first member named `key` of an object; null when there is none.
  const Value* find(std::string_view key) const;
  // How many members of an object carry the name `key`.
  std::size_t count(std::string_view key) const;
};

struct Member {
  std::string key;
  std::size_t key_end = 0;  // byte offset just past the key
  Value value;
};

// Compact JSON text of a value: duplicate members stay, numbers with a
// fraction keep the text they were written with.
std::string dump(const Value& value);

}  // namespace uvo::json
