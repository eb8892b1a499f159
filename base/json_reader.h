// Reads typed values out of a parsed document's tree, moving texts out of
// it. Every failure is a finished error text that says where the value
// ends: "invalid type: an integer, expected a string at line 3, column 5".
// A reader of command arguments words them as the command bridge does
// instead: "invalid type: integer `5`, expected a string", with no position.
// What a text quotes of the document (a name, a value) is cut when it is
// long (base/quoted_text.h), so that a huge value cannot make a huge text.
// The record table (base/json_record.h) reads whole records with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/json_parse.h"
#include "base/json_tree.h"
#include "base/result.h"

namespace uvo::json {

class Reader {
 public:
  explicit Reader(const Document& document) : document_(&document) {}
  // For values parsed on their own, such as a command's arguments.
  static Reader for_arguments() { return Reader(nullptr); }

  // "{message} at line {L}, column {C}", placed just after `value`; the
  // message alone for arguments.
  std::string error_at(std::string_view message, const Value& value) const;
  // How a failure names the value found: "an integer", or for arguments
  // "integer `5`", "string \"x\"", "sequence", "map" and the like.
  std::string describe(const Value& value) const;
  std::string type_error(const Value& value, std::string_view expected) const;
  std::string missing_field(std::string_view name, const Value& object) const;
  std::string duplicate_field(const Member& member) const;

  Result<std::string> string(Value& value) const;
  Result<std::uint64_t> unsigned64(const Value& value) const;
  Result<Array*> array(Value& value, std::string_view expected) const;
  Result<Object*> object(Value& value, std::string_view expected) const;

  // The elements of an array, in order, each read by `read_element(*this,
  // element)` into a T; the first failure is the result.
  template <class T, class ReadElement>
  Result<std::vector<T>> array_of(Value& value, std::string_view expected,
                                  ReadElement read_element) const;

 private:
  explicit Reader(const Document* document) : document_(document) {}
  // The message placed at `offset` of the document; alone for arguments.
  std::string placed(std::string_view message, std::size_t offset) const;

  const Document* document_;  // none for arguments
};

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
