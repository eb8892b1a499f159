#include "app/command_args.h"

#include <type_traits>
#include <variant>

#include "base/json_text.h"
#include "base/quoted_text.h"

namespace uvo {

namespace {

using json::Array;
using json::Object;
using json::Value;

// How a refusal names a value: "integer `5`", "string \"x\"", "sequence",
// "map" and the like; a long text or number is cut (base/quoted_text.h).
std::string describe(const Value& node) {
  return std::visit(
      [](const auto& data) -> std::string {
        using T = std::decay_t<decltype(data)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>)
          return "null";
        else if constexpr (std::is_same_v<T, bool>)
          return data ? "boolean `true`" : "boolean `false`";
        else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>)
          return "integer `" + std::to_string(data) + "`";
        else if constexpr (std::is_same_v<T, json::Float>)
          return "floating point `" + shorten_quoted(data.text) + "`";
        else if constexpr (std::is_same_v<T, std::string>)
          return "string " + json_string(shorten_quoted(data));
        else if constexpr (std::is_same_v<T, Array>)
          return "sequence";
        else
          return "map";
      },
      node.data);
}

// "invalid type: {found}, expected {expected}"
std::string invalid_type(const Value& found, std::string_view expected) {
  return "invalid type: " + describe(found) + ", expected " + std::string(expected);
}

Result<std::string> read_string(const Value& node) {
  const auto* text = std::get_if<std::string>(&node.data);
  if (text == nullptr)
    return fail(invalid_type(node, "a string"));
  return *text;
}

Result<std::uint8_t> read_byte(const Value& node) {
  if (const auto* number = std::get_if<std::uint64_t>(&node.data)) {
    if (*number > 255)
      return fail("invalid value: " + describe(node) + ", expected u8");
    return static_cast<std::uint8_t>(*number);
  }
  if (std::holds_alternative<std::int64_t>(node.data))  // only negatives are read as signed
    return fail("invalid value: " + describe(node) + ", expected u8");
  return fail(invalid_type(node, "u8"));
}

// Reads the two fields in the order the object gives them, as a derived
// reader would: the first fault met is the one reported.
Result<SavePayload> payload_from_object(const Object& members) {
  std::optional<std::string> filename;
  std::optional<std::string> text;
  for (const json::Member& member : members) {
    std::optional<std::string>* field = member.key == "filename" ? &filename
                                        : member.key == "text"   ? &text
                                                                 : nullptr;
    if (field == nullptr)
      continue;
    if (field->has_value())
      return fail("duplicate field `" + member.key + "`");
    auto read = read_string(member.value);
    if (!read)
      return read.failure();
    *field = std::move(read).value();
  }
  if (!filename)
    return fail(std::string("missing field `filename`"));
  if (!text)
    return fail(std::string("missing field `text`"));
  return SavePayload{std::move(*filename), std::move(*text)};
}

Result<SavePayload> payload_from_array(const Array& elements) {
  SavePayload payload;
  std::string* fields[] = {&payload.filename, &payload.text};
  for (std::size_t index = 0; index < 2; ++index) {
    if (index >= elements.size())
      return fail("invalid length " + std::to_string(index) +
                  ", expected struct SavePayload with 2 elements");
    auto read = read_string(elements[index]);
    if (!read)
      return read.failure();
    *fields[index] = std::move(read).value();
  }
  if (elements.size() > 2)
    return fail("invalid length " + std::to_string(elements.size()) +
                ", expected fewer elements in array");
  return payload;
}

}  // namespace

Result<CommandArgs> CommandArgs::parse(std::string_view command, std::string_view args_json) {
  std::string name(command);
  if (args_json.find_first_not_of(" \t\r\n") == std::string_view::npos)
    return CommandArgs(std::move(name), Value{Object{}});
  auto tree = json::parse_value(args_json);
  if (!tree)
    return fail("invalid args for command `" + name + "`: " + tree.error());
  if (tree->is_null())
    return CommandArgs(std::move(name), Value{Object{}});
  if (!std::holds_alternative<Object>(tree->data))
    return fail("invalid args for command `" + name + "`: " + invalid_type(*tree, "a map"));
  return CommandArgs(std::move(name), std::move(tree).value());
}

std::string CommandArgs::refusal(std::string_view key, std::string_view cause) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ +
         "`: " + std::string(cause);
}

Result<const Value*> CommandArgs::lookup(std::string_view key, bool optional) const {
  std::size_t found = object_.count(key);
  if (found > 1)
    return fail(refusal(key, "duplicate field `" + std::string(key) + "`"));
  if (found == 0) {
    if (optional)
      return static_cast<const Value*>(nullptr);
    return fail(refusal(key, "command " + command_ + " missing required key " + std::string(key)));
  }
  return object_.find(key);
}

Result<std::string> CommandArgs::text(std::string_view key) const {
  auto node = lookup(key, false);
  if (!node)
    return node.failure();
  auto value = read_string(**node);
  if (!value)
    return fail(refusal(key, value.error()));
  return value;
}

Result<std::optional<std::string>> CommandArgs::optional_text(std::string_view key) const {
  auto node = lookup(key, true);
  if (!node)
    return node.failure();
  if (*node == nullptr || (*node)->is_null())
    return std::optional<std::string>();
  auto value = read_string(**node);
  if (!value)
    return fail(refusal(key, value.error()));
  return std::optional<std::string>(std::move(value).value());
}

template <class T>
Result<std::vector<T>> CommandArgs::sequence(std::string_view key,
                                             Result<T> (*read)(const json::Value&)) const {
  auto node = lookup(key, false);
  if (!node)
    return node.failure();
  const auto* elements = std::get_if<Array>(&(*node)->data);
  if (elements == nullptr)
    return fail(refusal(key, invalid_type(**node, "a sequence")));
  std::vector<T> out;
  out.reserve(elements->size());
  for (const auto& element : *elements) {
    auto value = read(element);
    if (!value)
      return fail(refusal(key, value.error()));
    out.push_back(std::move(value).value());
  }
  return out;
}

Result<Bytes> CommandArgs::bytes(std::string_view key) const {
  return sequence(key, read_byte);
}

Result<std::vector<std::string>> CommandArgs::texts(std::string_view key) const {
  return sequence(key, read_string);
}

Result<SavePayload> CommandArgs::save_payload(std::string_view key) const {
  auto node = lookup(key, false);
  if (!node)
    return node.failure();
  const auto* members = std::get_if<Object>(&(*node)->data);
  const auto* elements = std::get_if<Array>(&(*node)->data);
  Result<SavePayload> payload =
      members    ? payload_from_object(*members)
      : elements ? payload_from_array(*elements)
                 : Result<SavePayload>(fail(invalid_type(**node, "struct SavePayload")));
  if (!payload)
    return fail(refusal(key, payload.error()));
  return payload;
}

}  // namespace uvo
