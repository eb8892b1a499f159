#include "command_args.h"

namespace uvo {

namespace {

Result<std::string> read_string(const JsonNode& node) {
  if (!node.is_string())
    return fail(invalid_type(node, "a string"));
  return node.as_string();
}

Result<std::uint8_t> read_byte(const JsonNode& node) {
  if (node.kind() == JsonNode::Kind::Unsigned) {
    if (node.as_uint() > 255)
      return fail("invalid value: " + node.describe() + ", expected u8");
    return static_cast<std::uint8_t>(node.as_uint());
  }
  if (node.kind() == JsonNode::Kind::Integer)  // nlohmann reads only negatives as signed
    return fail("invalid value: " + node.describe() + ", expected u8");
  return fail(invalid_type(node, "u8"));
}

// Reads the two fields in the order the object gives them, as a derived
// reader would: the first fault met is the one reported.
Result<SavePayload> payload_from_object(const JsonNode& node) {
  std::optional<std::string> filename;
  std::optional<std::string> text;
  for (const auto& [name, value] : node.members()) {
    std::optional<std::string>* field = name == "filename" ? &filename
                                        : name == "text"   ? &text
                                                           : nullptr;
    if (field == nullptr)
      continue;
    if (field->has_value())
      return fail("duplicate field `" + name + "`");
    auto read = read_string(value);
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

Result<SavePayload> payload_from_array(const JsonNode& node) {
  const auto& elements = node.elements();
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
    return CommandArgs(std::move(name), JsonNode::object());
  auto tree = parse_json_tree(args_json);
  if (!tree)
    return fail("invalid args for command `" + name + "`: " + tree.error());
  if (tree->is_null())
    return CommandArgs(std::move(name), JsonNode::object());
  if (!tree->is_object())
    return fail("invalid args for command `" + name + "`: " + invalid_type(*tree, "a map"));
  return CommandArgs(std::move(name), std::move(tree).value());
}

std::string CommandArgs::refusal(std::string_view key, std::string_view cause) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ +
         "`: " + std::string(cause);
}

Result<const JsonNode*> CommandArgs::lookup(std::string_view key, bool optional) const {
  std::size_t found = object_.count(key);
  if (found > 1)
    return fail(refusal(key, "duplicate field `" + std::string(key) + "`"));
  if (found == 0) {
    if (optional)
      return static_cast<const JsonNode*>(nullptr);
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

Result<Bytes> CommandArgs::bytes(std::string_view key) const {
  auto node = lookup(key, false);
  if (!node)
    return node.failure();
  if (!(*node)->is_array())
    return fail(refusal(key, invalid_type(**node, "a sequence")));
  Bytes out;
  out.reserve((*node)->elements().size());
  for (const auto& element : (*node)->elements()) {
    auto byte = read_byte(element);
    if (!byte)
      return fail(refusal(key, byte.error()));
    out.push_back(*byte);
  }
  return out;
}

Result<std::vector<std::string>> CommandArgs::texts(std::string_view key) const {
  auto node = lookup(key, false);
  if (!node)
    return node.failure();
  if (!(*node)->is_array())
    return fail(refusal(key, invalid_type(**node, "a sequence")));
  std::vector<std::string> out;
  for (const auto& element : (*node)->elements()) {
    auto value = read_string(element);
    if (!value)
      return fail(refusal(key, value.error()));
    out.push_back(std::move(value).value());
  }
  return out;
}

Result<SavePayload> CommandArgs::save_payload(std::string_view key) const {
  auto node = lookup(key, false);
  if (!node)
    return node.failure();
  Result<SavePayload> payload =
      (*node)->is_object()  ? payload_from_object(**node)
      : (*node)->is_array() ? payload_from_array(**node)
                            : Result<SavePayload>(fail(invalid_type(**node, "struct SavePayload")));
  if (!payload)
    return fail(refusal(key, payload.error()));
  return payload;
}

}  // namespace uvo
