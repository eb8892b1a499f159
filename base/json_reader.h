// Reads typed values out of a parsed document's tree, moving texts out of
// it. Every failure is a finished error text that says where the value
// ends: "missing field `id` at line 3, column 5".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/json_parse.h"
#include "base/json_tree.h"
#include "base/result.h"

namespace uvo::json {

// Reads typed values out of a document's tree, moving texts out of it.
// Every failure is a finished error text with its position.
class Reader {
 public:
  explicit Reader(const Document& document) : document_(document) {}

  // "{message} at line {L}, column {C}", placed just after `value`.
  std::string error_at(std::string_view message, const Value& value) const;
  std::string type_error(const Value& value, std::string_view expected) const;
  std::string missing_field(std::string_view name, const Value& object) const;
  std::string duplicate_field(const Member& member) const;

  Result<std::string> string(Value& value) const;
  Result<std::uint64_t> unsigned64(const Value& value) const;
  // Null or absent (nullptr) read as nothing.
  Result<std::optional<std::string>> optional_string(Value* value) const;
  Result<Array*> array(Value& value, std::string_view expected) const;
  Result<Object*> object(Value& value, std::string_view expected) const;
  Result<std::vector<std::string>> string_list(Value& value) const;

  // The members of a record object, one slot per name in `names` (nullptr
  // when absent). Other keys are skipped; a name given twice is refused.
  template <std::size_t N>
  Result<std::array<Value*, N>> fields(Value& value, const std::array<std::string_view, N>& names,
                                       std::string_view expected) const;

  // As fields(), with every name required: the first absent one, in the order
  // of `names`, fails as a missing field.
  template <std::size_t N>
  Result<std::array<Value*, N>> required_fields(Value& value,
                                                const std::array<std::string_view, N>& names,
                                                std::string_view expected) const;

  // The elements of an array, in order, each read by `read_element(*this,
  // element)` into a T; the first failure is the result.
  template <class T, class ReadElement>
  Result<std::vector<T>> array_of(Value& value, std::string_view expected,
                                  ReadElement read_element) const;

  // The slot's value, or the missing-field error for the record `object`.
  Result<Value*> required(Value* slot, std::string_view name, const Value& object) const;
  Result<std::string> required_string(Value* slot, std::string_view name,
                                      const Value& object) const;

 private:
  const Document& document_;
};

template <std::size_t N>
Result<std::array<Value*, N>> Reader::fields(Value& value,
                                             const std::array<std::string_view, N>& names,
                                             std::string_view expected) const {
  auto members = object(value, expected);
  if (!members)
    return members.failure();
  std::array<Value*, N> slots{};
  for (Member& member : **members) {
    for (std::size_t i = 0; i < N; ++i) {
      if (member.key != names[i])
        continue;
      if (slots[i] != nullptr)
        return fail(duplicate_field(member));
      slots[i] = &member.value;
      break;
    }
  }
  return slots;
}

// Parses `text` as one document and reads its root with `read_root(reader,
// root)`; a parse failure is the result's failure.
template <class ReadRoot>
std::invoke_result_t<ReadRoot, const Reader&, Value&> read_document(std::string_view text,
                                                                    ReadRoot read_root) {
  auto document = Document::parse(text);
  if (!document)
    return document.failure();
  const Reader reader(*document);
  return read_root(reader, document->root());
}

template <std::size_t N>
Result<std::array<Value*, N>> Reader::required_fields(Value& value,
                                                      const std::array<std::string_view, N>& names,
                                                      std::string_view expected) const {
  auto slots = fields(value, names, expected);
  if (!slots)
    return slots.failure();
  for (std::size_t i = 0; i < N; ++i) {
    if ((*slots)[i] == nullptr)
      return fail(missing_field(names[i], value));
  }
  return slots;
}

template <class T, class ReadElement>
Result<std::vector<T>> Reader::array_of(Value& value, std::string_view expected,
                                        ReadElement read_element) const {
  auto items = array(value, expected);
  if (!items)
    return items.failure();
  std::vector<T> out;
  out.reserve((*items)->size());
  for (Value& item : **items) {
    auto element = read_element(*this, item);
    if (!element)
      return element.failure();
    out.push_back(std::move(*element));
  }
  return out;
}

}  // namespace uvo::json
