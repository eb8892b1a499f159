/*
 * Turns the page's arguments text into one JSON object and reads single keys out of it on demand.
 * parse takes blank or null text as an empty object and refuses any other value that is not an
 * object. Every typed reader goes through lookup, which refuses a key that is missing or repeated,
 * and then wraps the converter's cause with refusal, so the final text names both the key and the
 * command. Sequence readers apply a converter to each element and stop at the first bad one;
 * save_payload hands a copy of the value to the record reader.
 */
#include "app/command_args.h"

#include <variant>

#include "base/json_record.h"

namespace uvo {

namespace {

using json::Array;
using json::Object;
using json::Value;

// Words every refusal as the command bridge does, with no position.
const json::Reader kArguments = json::Reader::for_arguments();

Result<std::string> read_string(const Value& node) {
  const auto* text = std::get_if<std::string>(&node.data);
  if (text == nullptr)
    return fail(kArguments.type_error(node, "a string"));
  return *text;
}

// Accepts only unsigned integers from 0 to 255. For example, 256 gets the u8 range refusal, and so
// does -1, which the tree holds as signed; strings, floats and other kinds get the type error
// instead.
Result<std::uint8_t> read_byte(const Value& node) {
  if (const auto* number = std::get_if<std::uint64_t>(&node.data)) {
    if (*number > 255)
      return fail("invalid value: " + kArguments.describe(node) + ", expected u8");
    return static_cast<std::uint8_t>(*number);
  }
  if (std::holds_alternative<std::int64_t>(node.data))  // only negatives are read as signed
    return fail("invalid value: " + kArguments.describe(node) + ", expected u8");
  return fail(kArguments.type_error(node, "u8"));
}

const json::Field<SavePayload> kSavePayloadFields[] = {
    json::text_field(&SavePayload::filename, "filename"),
    json::text_field(&SavePayload::text, "text"),
};
constexpr json::Record<SavePayload> kSavePayload{
    {.expecting = "struct SavePayload", .array_form = json::ArrayForm::Sequence},
    kSavePayloadFields};

}  // namespace

Result<CommandArgs> CommandArgs::parse(std::string_view command, std::string_view args_json) {
  std::string name(command);
  // Text of only spaces, tabs or line breaks counts as no arguments, so a command that reads a
  // required key then fails on the missing key rather than on a parse error.
  if (args_json.find_first_not_of(" \t\r\n") == std::string_view::npos)
    return CommandArgs(std::move(name), Value{Object{}});
  auto tree = json::parse_value(args_json);
  if (!tree)
    return fail("invalid args for command `" + name + "`: " + tree.error());
  if (tree->is_null())
    return CommandArgs(std::move(name), Value{Object{}});
  if (!std::holds_alternative<Object>(tree->data))
    return fail("invalid args for command `" + name +
                "`: " + kArguments.type_error(*tree, "a map"));
  return CommandArgs(std::move(name), std::move(tree).value());
}

std::string CommandArgs::refusal(std::string_view key, std::string_view cause) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ +
         "`: " + std::string(cause);
}

Result<const Value*> CommandArgs::lookup(std::string_view key, bool optional) const {
  // Counting instead of one find is what catches a key that the object holds twice: for
  // {"to":"a","to":"b"}, found is 2 and the key is refused, while keys that no command reads are
  // never looked at.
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
  // An explicit null reads the same as an absent key.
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
    return fail(refusal(key, kArguments.type_error(**node, "a sequence")));
  std::vector<T> out;
  out.reserve(elements->size());
  for (const auto& element : *elements) {
    auto value = read(element);
    // One bad element refuses the whole sequence; for bytes, [1, 300] fails on 300 with the u8
    // range cause under this key.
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
  json::Value payload = **node;  // the reader moves the texts out
  auto read = json::read_record(kArguments, payload, kSavePayload);
  if (!read)
    return fail(refusal(key, read.error()));
  return read;
}

}  // namespace uvo
