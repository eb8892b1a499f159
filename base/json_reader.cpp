#include "base/json_reader.h"

#include "base/quoted_text.h"

namespace uvo::json {
namespace {

std::string_view describe(const Value& value) {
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

}  // namespace

std::string Reader::error_at(std::string_view message, const Value& value) const {
  return document_.error_at(message, value.end);
}

std::string Reader::type_error(const Value& value, std::string_view expected) const {
  std::string message = "invalid type: ";
  message += describe(value);
  message += ", expected ";
  message += expected;
  return document_.error_at(message, value.end);
}

std::string Reader::missing_field(std::string_view name, const Value& object) const {
  return document_.error_at("missing field `" + shorten_quoted(name) + "`", object.end);
}

std::string Reader::duplicate_field(const Member& member) const {
  return document_.error_at("duplicate field `" + shorten_quoted(member.key) + "`", member.key_end);
}

Result<std::string> Reader::string(Value& value) const {
  auto* text = std::get_if<std::string>(&value.data);
  if (text == nullptr)
    return fail(type_error(value, "a string"));
  return std::move(*text);
}

Result<std::uint64_t> Reader::unsigned64(const Value& value) const {
  if (const auto* number = std::get_if<std::uint64_t>(&value.data))
    return *number;
  if (std::holds_alternative<std::int64_t>(value.data)) {
    return fail(document_.error_at(
        "invalid value: a negative integer, expected a non-negative integer", value.end));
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
