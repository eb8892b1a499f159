#include "json_tree.h"

#include <nlohmann/json.hpp>

namespace uvo {

namespace {

// Deeper nesting than this is refused, so that a hostile file cannot make
// the tree's destruction recurse without bound.
constexpr std::size_t kMaxDepth = 128;

// The JSON reader's message without nlohmann's "[json.exception...] " tag.
std::string reader_message(const std::string& what) {
  if (!what.empty() && what.front() == '[') {
    auto end = what.find("] ");
    if (end != std::string::npos)
      return what.substr(end + 2);
  }
  return what;
}

class TreeBuilder {
 public:
  using json = nlohmann::json;

  bool null() { return add(JsonNode()); }
  bool boolean(bool value) { return add(JsonNode::boolean(value)); }
  bool number_integer(json::number_integer_t value) { return add(JsonNode::integer(value)); }
  bool number_unsigned(json::number_unsigned_t value) {
    return add(JsonNode::unsigned_integer(value));
  }
  bool number_float(json::number_float_t value, const std::string& raw) {
    return add(JsonNode::floating(value, raw));
  }
  bool string(std::string& value) { return add(JsonNode::string(std::move(value))); }
  bool binary(json::binary_t&) { return fail_with("binary values are not JSON"); }
  bool start_object(std::size_t) { return open(JsonNode::object()); }
  bool key(std::string& name) {
    pending_key_ = std::move(name);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(JsonNode::array()); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    return fail_with(reader_message(error.what()));
  }

  Result<JsonNode> finish(bool parsed) {
    if (!error_.empty())
      return fail(error_);
    if (!parsed || !done_)
      return fail(std::string("parse error: incomplete JSON value"));
    return std::move(root_);
  }

 private:
  // Places a finished value into the open container, or makes it the root.
  JsonNode* place(JsonNode value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    JsonNode& parent = *stack_.back();
    if (parent.is_array()) {
      parent.elements().push_back(std::move(value));
      return &parent.elements().back();
    }
    parent.members().emplace_back(std::move(pending_key_), std::move(value));
    return &parent.members().back().second;
  }

  bool add(JsonNode value) {
    place(std::move(value));
    if (stack_.empty())
      done_ = true;
    return true;
  }

  bool open(JsonNode container) {
    if (stack_.size() >= kMaxDepth)
      return fail_with("recursion limit exceeded");
    stack_.push_back(place(std::move(container)));
    return true;
  }

  bool close() {
    stack_.pop_back();
    if (stack_.empty())
      done_ = true;
    return true;
  }

  bool fail_with(std::string text) {
    if (error_.empty())
      error_ = std::move(text);
    return false;
  }

  JsonNode root_;
  // Pointers stay valid: only the innermost open container ever grows.
  std::vector<JsonNode*> stack_;
  std::string pending_key_;
  std::string error_;
  bool done_ = false;
};

}  // namespace

JsonNode JsonNode::boolean(bool value) {
  JsonNode node;
  node.kind_ = Kind::Boolean;
  node.bool_ = value;
  return node;
}

JsonNode JsonNode::integer(std::int64_t value) {
  JsonNode node;
  node.kind_ = Kind::Integer;
  node.int_ = value;
  return node;
}

JsonNode JsonNode::unsigned_integer(std::uint64_t value) {
  JsonNode node;
  node.kind_ = Kind::Unsigned;
  node.uint_ = value;
  return node;
}

JsonNode JsonNode::floating(double value, std::string raw) {
  JsonNode node;
  node.kind_ = Kind::Float;
  node.float_ = value;
  node.text_ = std::move(raw);
  return node;
}

JsonNode JsonNode::string(std::string value) {
  JsonNode node;
  node.kind_ = Kind::String;
  node.text_ = std::move(value);
  return node;
}

JsonNode JsonNode::array() {
  JsonNode node;
  node.kind_ = Kind::Array;
  return node;
}

JsonNode JsonNode::object() {
  JsonNode node;
  node.kind_ = Kind::Object;
  return node;
}

const JsonNode* JsonNode::find(std::string_view key) const {
  for (const auto& [name, value] : members_)
    if (name == key)
      return &value;
  return nullptr;
}

std::size_t JsonNode::count(std::string_view key) const {
  std::size_t found = 0;
  for (const auto& member : members_)
    found += member.first == key ? 1 : 0;
  return found;
}

std::string JsonNode::describe() const {
  switch (kind_) {
    case Kind::Null:
      return "null";
    case Kind::Boolean:
      return bool_ ? "boolean `true`" : "boolean `false`";
    case Kind::Integer:
      return "integer `" + std::to_string(int_) + "`";
    case Kind::Unsigned:
      return "integer `" + std::to_string(uint_) + "`";
    case Kind::Float:
      return "floating point `" + text_ + "`";
    case Kind::String:
      return "string " +
             nlohmann::json(text_).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return "value";
}

namespace {

void append_quoted(std::string& out, const std::string& text) {
  out += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

void JsonNode::dump_into(std::string& out) const {
  switch (kind_) {
    case Kind::Null:
      out += "null";
      return;
    case Kind::Boolean:
      out += bool_ ? "true" : "false";
      return;
    case Kind::Integer:
      out += std::to_string(int_);
      return;
    case Kind::Unsigned:
      out += std::to_string(uint_);
      return;
    case Kind::Float:
      out += text_;
      return;
    case Kind::String:
      append_quoted(out, text_);
      return;
    case Kind::Array:
      out += '[';
      for (std::size_t i = 0; i < elements_.size(); ++i) {
        if (i > 0)
          out += ',';
        elements_[i].dump_into(out);
      }
      out += ']';
      return;
    case Kind::Object:
      out += '{';
      for (std::size_t i = 0; i < members_.size(); ++i) {
        if (i > 0)
          out += ',';
        append_quoted(out, members_[i].first);
        out += ':';
        members_[i].second.dump_into(out);
      }
      out += '}';
      return;
  }
}

std::string JsonNode::dump() const {
  std::string out;
  dump_into(out);
  return out;
}

Result<JsonNode> parse_json_tree(std::string_view text) {
  TreeBuilder builder;
  bool parsed = false;
  try {
    parsed = nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                                       nlohmann::json::input_format_t::json, true);
  } catch (const std::exception& error) {
    return fail(reader_message(error.what()));
  }
  return builder.finish(parsed);
}

std::string json_reader_message(const std::exception& error) {
  return reader_message(error.what());
}

std::string invalid_type(const JsonNode& found, std::string_view expected) {
  return "invalid type: " + found.describe() + ", expected " + std::string(expected);
}

}  // namespace uvo
