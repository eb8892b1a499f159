// Parsing a JSON text into the tree. The usual texts of commands and stores
// are read on a quick path of their own; everything else, and every error,
// goes to nlohmann's parser, and both give the same tree to the byte
// offsets. Syntax errors carry the parser's own text, which names the line
// and column, but never quote the bytes read: they may be a secret.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_tree.h"
#include "base/result.h"

namespace uvo::json {

namespace detail {
// Why a text did not parse, and for the depth limit the offset it was met at.
struct ParseFailure {
  std::string message;
  std::optional<std::size_t> offset;
};
// The library's parser alone, building the tree in `root`: what parse_value
// and Document::parse fall back on for what their quick path gives up on.
std::optional<ParseFailure> parse_with_library(std::string_view text, Value& root);
}  // namespace detail

// Parses one JSON value that stands alone, with only white space after it.
// The error is the parser's text; nesting deeper than the tree allows is
// refused as "recursion limit exceeded", with no position.
Result<Value> parse_value(std::string_view text);

// A parsed text with the means to place an error in it.
class Document {
 public:
  // The whole text must be one JSON value, with only white space after it.
  // Nesting too deep is refused with the position where it went too deep.
  static Result<Document> parse(std::string_view text);

  Value& root() { return root_; }

  // "{message} at line {L}, column {C}" for the given byte offset.
  std::string error_at(std::string_view message, std::size_t offset) const;

 private:
  std::string_view text_;
  Value root_;
};

}  // namespace uvo::json
