/*
 * Checks the kind of a parsed Value and hands back its content, or an error text naming what was
 * found and what was expected. With a Document, the text names only the kind and is placed at the
 * value's end offset as a line and column. Without one, it quotes the value itself, cut when long,
 * and carries no position.
 */
#include "base/json_reader.h"

#include <type_traits>
#include <variant>

#include "base/json_text.h"
#include "base/quoted_text.h"

namespace uvo::json {
namespace {

std::string_view kind_of(const Value& value) {
  // Relies on the order of alternatives in Value::data: index 2 is the signed integer and 3 the
  // unsigned one, and any index past 6 reads as an object.
  switch (value.data.index()) {
    case 0:
      return "null";
    case 1:
      return "a boolean";
    case 2:
      return "a negative integer";
    case 3:
      return "an integer";
    case 4:
      return "a floating-point number";
    case 5:
      return "a string";
    case 6:
      return "an array";
    default:
      return "an object";
  }
}

// The value itself, as the command bridge names it; a long text or number
// is cut.
std::string argument_of(const Value& value) {
  return std::visit(
      [](const auto& data) -> std::string {
        using T = std::decay_t<decltype(data)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>)
          return "null";
        else if constexpr (std::is_same_v<T, bool>)
          return data ? "boolean `true`" : "boolean `false`";
        else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>)
          return "integer `" + std::to_string(data) + "`";
        else if constexpr (std::is_same_v<T, Float>)
          return "floating point `" + shorten_quoted(data.text) + "`";
        else if constexpr (std::is_same_v<T, std::string>)
          return "string " + json_string(shorten_quoted(data));
        else if constexpr (std::is_same_v<T, Array>)
          return "sequence";
        else
          return "map";
      },
      value.data);
}

}  // namespace

std::string Reader::error_at(std::string_view message, const Value& value) const {
  return placed(message, value.end);
}

std::string Reader::placed(std::string_view message, std::size_t offset) const {
  if (document_ == nullptr)
    return std::string(message);
  return document_->error_at(message, offset);
}

std::string Reader::describe(const Value& value) const {
  // With a document: "invalid type: an integer, expected a string at line L, column C"; without
  // one: "invalid type: integer `5`, expected a string".
  return document_ == nullptr ? argument_of(value) : std::string(kind_of(value));
}

std::string Reader::type_error(const Value& value, std::string_view expected) const {
  return error_at("invalid type: " + describe(value) + ", expected " + std::string(expected),
                  value);
}

std::string Reader::missing_field(std::string_view name, const Value& object) const {
  return error_at("missing field `" + shorten_quoted(name) + "`", object);
}

std::string Reader::duplicate_field(const Member& member) const {
  // Placed at the end of the repeated key, not at its value.
  return placed("duplicate field `" + shorten_quoted(member.key) + "`", member.key_end);
}

Result<std::string> Reader::string(Value& value) const {
  auto* text = std::get_if<std::string>(&value.data);
  if (text == nullptr)
    return fail(type_error(value, "a string"));
  // Moves the text out, leaving the Value's string moved-from, so each value is read this way
  // once.
  return std::move(*text);
}

Result<std::uint64_t> Reader::unsigned64(const Value& value) const {
  if (const auto* number = std::get_if<std::uint64_t>(&value.data))
    return *number;
  // The parsers store non-negative integers as uint64, so an int64 here is negative and gets a
  // value error rather than a type error.
  if (std::holds_alternative<std::int64_t>(value.data)) {
    return fail(
        error_at("invalid value: a negative integer, expected a non-negative integer", value));
  }
  return fail(type_error(value, "a non-negative integer"));
}

Result<Array*> Reader::array(Value& value, std::string_view expected) const {
  auto* items = std::get_if<Array>(&value.data);
  if (items == nullptr)
    return fail(type_error(value, expected));
  return items;
}

Result<Object*> Reader::object(Value& value, std::string_view expected) const {
  auto* members = std::get_if<Object>(&value.data);
  if (members == nullptr)
    return fail(type_error(value, expected));
  return members;
}

}  // namespace uvo::json
