// A parsed JSON value that keeps every member of an object in the order
// written, duplicates included. nlohmann's own DOM folds a key given twice
// into one, so the typed readers of page arguments and backup envelopes,
// which must refuse duplicates by name, read this tree instead.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "result.h"

namespace uvo {

class JsonNode {
 public:
  enum class Kind { Null, Boolean, Integer, Unsigned, Float, String, Array, Object };
  using Member = std::pair<std::string, JsonNode>;

  JsonNode() = default;
  static JsonNode boolean(bool value);
  static JsonNode integer(std::int64_t value);
  static JsonNode unsigned_integer(std::uint64_t value);
  static JsonNode floating(double value, std::string raw);
  static JsonNode string(std::string value);
  static JsonNode array();
  static JsonNode object();

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_string() const { return kind_ == Kind::String; }
  bool is_array() const { return kind_ == Kind::Array; }
  bool is_object() const { return kind_ == Kind::Object; }

  bool as_bool() const { return bool_; }
  std::int64_t as_int() const { return int_; }
  std::uint64_t as_uint() const { return uint_; }
  const std::string& as_string() const { return text_; }
  const std::vector<JsonNode>& elements() const { return elements_; }
  const std::vector<Member>& members() const { return members_; }
  std::vector<JsonNode>& elements() { return elements_; }
  std::vector<Member>& members() { return members_; }

  // The first member named key, or null when there is none.
  const JsonNode* find(std::string_view key) const;
  // How many members carry the name key.
  std::size_t count(std::string_view key) const;

  // Compact JSON text of the value, duplicate members kept as they are.
  std::string dump() const;

  // How a type mismatch names this value: "integer `5`", "string \"x\"",
  // "sequence", "map" and the like.
  std::string describe() const;

 private:
  void dump_into(std::string& out) const;

  Kind kind_ = Kind::Null;
  bool bool_ = false;
  std::int64_t int_ = 0;
  std::uint64_t uint_ = 0;
  double float_ = 0;
  std::string text_;  // string value, or the raw text of a float
  std::vector<JsonNode> elements_;
  std::vector<Member> members_;
};

// Parses one JSON value; only white space may follow it. The error is the
// JSON reader's message, with its position.
Result<JsonNode> parse_json_tree(std::string_view text);

// The JSON reader's message of an exception, without nlohmann's tag.
std::string json_reader_message(const std::exception& error);

// "invalid type: {found}, expected {expected}"
std::string invalid_type(const JsonNode& found, std::string_view expected);

}  // namespace uvo
