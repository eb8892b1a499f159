/*
 * Writes a parsed tree back out as compact JSON text and looks up object members by name.
 * dump_into walks the variant recursively and appends to one string. Strings and keys are quoted
 * by json_string, and a number with a fraction reuses the text it was written with.
 */
#include "base/json_tree.h"

#include <type_traits>

#include "base/json_text.h"

namespace uvo::json {
namespace {

void dump_into(std::string& out, const Value& value) {
  std::visit(
      [&out](const auto& data) {
        using T = std::decay_t<decltype(data)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += data ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
          // Both integer alternatives print as plain decimals, e.g. -5 from the signed side and
          // 18446744073709551615 from the unsigned side.
          out += std::to_string(data);
        } else if constexpr (std::is_same_v<T, Float>) {
          out += data.text;
        } else if constexpr (std::is_same_v<T, std::string>) {
          out += json_string(data);
        } else if constexpr (std::is_same_v<T, Array>) {
          out += '[';
          for (std::size_t i = 0; i < data.size(); ++i) {
            if (i > 0)
              out += ',';
            dump_into(out, data[i]);
          }
          out += ']';
        } else {
          out += '{';
          for (std::size_t i = 0; i < data.size(); ++i) {
            if (i > 0)
              out += ',';
            out += json_string(data[i].key);
            out += ':';
            dump_into(out, data[i].value);
          }
          out += '}';
        }
      },
      value.data);
}

}  // namespace

// A linear scan, so of a key given twice the first member wins; a value that is not an object
// yields null.
const Value* Value::find(std::string_view key) const {
  if (const auto* members = std::get_if<Object>(&data))
    for (const Member& member : *members)
      if (member.key == key)
        return &member.value;
  return nullptr;
}

// Every match counts, so a result above 1 means the key was given twice; a value that is not an
// object yields 0.
std::size_t Value::count(std::string_view key) const {
  std::size_t found = 0;
  if (const auto* members = std::get_if<Object>(&data))
    for (const Member& member : *members)
      found += member.key == key ? 1 : 0;
  return found;
}

std::string dump(const Value& value) {
  std::string out;
  dump_into(out, value);
  return out;
}

}  // namespace uvo::json
