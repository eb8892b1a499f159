#include "base/json_reader.h"

#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <type_traits>

#include "base/json_cursor.h"
#include "base/json_text.h"
#include "base/utf8.h"

namespace uvo::json {
namespace {

// Deep nesting would make the tree's destruction recurse without bound.
constexpr std::size_t kMaxDepth = 128;

// Walks the text for the parser and leaves the count of bytes read in
// `*consumed`, which tells each callback where the parser stands.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  CountingIterator(const char* at, const char* begin, std::size_t* consumed)
      : at_(at), begin_(begin), consumed_(consumed) {}

  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    ++at_;
    *consumed_ = static_cast<std::size_t>(at_ - begin_);
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return at_ == other.at_; }

 private:
  const char* at_ = nullptr;
  const char* begin_ = nullptr;
  std::size_t* consumed_ = nullptr;
};

// The parser's message without the "; last read: '…'" quote of the bytes
// it read last. Those reach back to the last string it read, which may be a
// secret (a key in a store, a phrase among command arguments), and an error
// text must never show it; the line and column still say where it failed.
std::string without_last_read(const char* what, const std::string& last_read) {
  std::string message = library_message(what);
  const std::string quote = "; last read: '" + last_read + "'";
  if (std::size_t at = message.find(quote); at != std::string::npos)
    message.erase(at, quote.size());
  return message;
}

// Builds the tree from the parser's events.
class TreeBuilder {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  TreeBuilder(Value& root, const std::size_t& consumed) : root_(root), consumed_(consumed) {}

  bool null() { return scalar(nullptr); }
  bool boolean(bool value) { return scalar(value); }
  bool number_integer(number_integer_t value) {
    if (value >= 0)
      return scalar(static_cast<std::uint64_t>(value));
    return scalar(static_cast<std::int64_t>(value));
  }
  bool number_unsigned(number_unsigned_t value) {
    return scalar(static_cast<std::uint64_t>(value));
  }
  bool number_float(number_float_t value, const string_t& text) {
    return scalar(Float{value, text});
  }
  bool string(string_t& value) { return scalar(std::move(value)); }
  bool binary(binary_t&) { return fail_with("binary values are not JSON"); }

  bool start_object(std::size_t) { return open(Object{}); }
  bool key(string_t& key) {
    std::get<Object>(stack_.back()->data).push_back(Member{std::move(key), consumed_, {}});
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Array{}); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t, const std::string& last_read,
                   const nlohmann::detail::exception& error) {
    return fail_with(without_last_read(error.what(), last_read));
  }

  const std::string& error() const { return error_; }
  // Set only for the depth limit, which the parser itself does not place.
  const std::optional<std::size_t>& error_offset() const { return error_offset_; }

 private:
  // Where the next value goes: the root, a new array element, or the value
  // of the member whose key came last.
  Value& slot() {
    if (stack_.empty())
      return root_;
    Value& parent = *stack_.back();
    if (auto* items = std::get_if<Array>(&parent.data))
      return items->emplace_back();
    return std::get<Object>(parent.data).back().value;
  }

  template <class T>
  bool scalar(T&& data) {
    Value& value = slot();
    value.data = std::forward<T>(data);
    value.end = consumed_;
    return true;
  }

  template <class T>
  bool open(T&& container) {
    if (stack_.size() >= kMaxDepth) {
      error_offset_ = consumed_;
      return fail_with("recursion limit exceeded");
    }
    Value& value = slot();
    value.data = std::forward<T>(container);
    stack_.push_back(&value);
    return true;
  }

  bool close() {
    stack_.back()->end = consumed_;
    stack_.pop_back();
    return true;
  }

  bool fail_with(std::string text) {
    if (error_.empty())
      error_ = std::move(text);
    return false;
  }

  Value& root_;
  const std::size_t& consumed_;
  std::vector<Value*> stack_;
  std::string error_;
  std::optional<std::size_t> error_offset_;
};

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

// Why a text did not parse, and for the depth limit the offset it was met at.
struct ParseFailure {
  std::string message;
  std::optional<std::size_t> offset;
};

// Reads what commands and stores carry (strings, integers, literals, arrays
// and objects) without the library's cost for every byte read through the
// counting iterator. It gives up on anything else (numbers with a fraction
// or an exponent or out of range, escapes of surrogates, any syntax error,
// nesting at the limit) and the library then reads the text, errors and
// all. Where it does not give up, the tree is the library's to the byte
// offsets: a number's end counts the one character the library reads past it.
class PlainReader : private JsonCursor {
 public:
  explicit PlainReader(std::string_view text) : JsonCursor(text) {}

  bool read(Value& root) {
    skip_space();
    if (!value(root, 0))
      return false;
    skip_space();
    return pos_ == in_.size();
  }

 private:
  bool value(Value& v, std::size_t depth) {
    if (pos_ >= in_.size())
      return false;
    switch (in_[pos_]) {
      case '{':
        return object(v, depth);
      case '[':
        return array(v, depth);
      case '"': {
        std::string text;
        if (!string(text))
          return false;
        v.data = std::move(text);
        break;
      }
      case 't':
        if (!literal("true"))
          return false;
        v.data = true;
        break;
      case 'f':
        if (!literal("false"))
          return false;
        v.data = false;
        break;
      case 'n':
        if (!literal("null"))
          return false;
        v.data = nullptr;
        break;
      default:
        return integer(v);
    }
    v.end = pos_;
    return true;
  }

  bool integer(Value& v) {
    auto token = integer_token();
    if (!token)
      return false;
    std::uint64_t magnitude = 0;
    for (char c : token->digits)
      magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
    if (!token->negative || magnitude == 0)
      v.data = magnitude;
    else
      v.data = static_cast<std::int64_t>(0 - magnitude);
    v.end = std::min(pos_ + 1, in_.size());
    return true;
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9')
      return c - '0';
    if (c >= 'a' && c <= 'f')
      return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
      return c - 'A' + 10;
    return -1;
  }

  // From the opening quotation mark to just past the closing one.
  bool string(std::string& out) {
    ++pos_;
    std::size_t run = pos_;
    while (pos_ < in_.size()) {
      const auto c = static_cast<unsigned char>(in_[pos_]);
      if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
        ++pos_;
        continue;
      }
      out.append(in_.data() + run, pos_ - run);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20)
        return false;
      if (c >= 0x80) {
        Utf8Sequence sequence = utf8_sequence_at(in_, pos_);
        if (!sequence.well_formed)
          return false;
        out.append(in_.data() + pos_, sequence.length);
        pos_ += sequence.length;
      } else if (!escape(out)) {
        return false;
      }
      run = pos_;
    }
    return false;
  }

  bool escape(std::string& out) {
    if (pos_ + 1 >= in_.size())
      return false;
    const char kind = in_[pos_ + 1];
    static constexpr std::string_view kShort = "\"\\/bfnrt";
    static constexpr std::string_view kMeaning = "\"\\/\b\f\n\r\t";
    if (auto found = kShort.find(kind); found != std::string_view::npos) {
      out += kMeaning[found];
      pos_ += 2;
      return true;
    }
    if (kind != 'u' || pos_ + 6 > in_.size())
      return false;
    unsigned code = 0;
    for (std::size_t i = 2; i < 6; ++i) {
      const int digit = hex_digit(in_[pos_ + i]);
      if (digit < 0)
        return false;
      code = code * 16 + static_cast<unsigned>(digit);
    }
    if (code >= 0xD800 && code <= 0xDFFF)
      return false;
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
    pos_ += 6;
    return true;
  }

  bool array(Value& v, std::size_t depth) {
    if (depth >= kMaxDepth)
      return false;
    ++pos_;
    Array items;
    skip_space();
    if (!at(']')) {
      for (;;) {
        skip_space();
        if (!value(items.emplace_back(), depth + 1))
          return false;
        skip_space();
        if (at(']'))
          break;
        if (!at(','))
          return false;
        ++pos_;
      }
    }
    ++pos_;
    v.data = std::move(items);
    v.end = pos_;
    return true;
  }

  bool object(Value& v, std::size_t depth) {
    if (depth >= kMaxDepth)
      return false;
    ++pos_;
    Object members;
    skip_space();
    if (!at('}')) {
      for (;;) {
        skip_space();
        if (!at('"'))
          return false;
        Member& member = members.emplace_back();
        if (!string(member.key))
          return false;
        member.key_end = pos_;
        skip_space();
        if (!at(':'))
          return false;
        ++pos_;
        skip_space();
        if (!value(member.value, depth + 1))
          return false;
        skip_space();
        if (at('}'))
          break;
        if (!at(','))
          return false;
        ++pos_;
      }
    }
    ++pos_;
    v.data = std::move(members);
    v.end = pos_;
    return true;
  }
};

std::optional<ParseFailure> parse_with_library(std::string_view text, Value& root) {
  std::size_t consumed = 0;
  TreeBuilder builder(root, consumed);
  const char* begin = text.data();
  CountingIterator first(begin, begin, &consumed);
  CountingIterator last(begin + text.size(), begin, &consumed);
  bool parsed = false;
  try {
    parsed = nlohmann::json::sax_parse(first, last, &builder);
  } catch (const std::exception& error) {
    return ParseFailure{library_message(error.what()), std::nullopt};
  }
  if (!builder.error().empty())
    return ParseFailure{builder.error(), builder.error_offset()};
  if (!parsed)
    return ParseFailure{"parse error: incomplete JSON value", std::nullopt};
  return std::nullopt;
}

std::optional<ParseFailure> parse_into(std::string_view text, Value& root) {
  if (PlainReader(text).read(root))
    return std::nullopt;
  root = Value{};
  return parse_with_library(text, root);
}

void dump_into(std::string& out, const Value& value) {
  std::visit(
      [&out](const auto& data) {
        using T = std::decay_t<decltype(data)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += data ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
          out += std::to_string(data);
        } else if constexpr (std::is_same_v<T, Float>) {
          out += data.text;
        } else if constexpr (std::is_same_v<T, std::string>) {
          out += json_string(data);
        } else if constexpr (std::is_same_v<T, Array>) {
          out += '[';
          for (std::size_t i = 0; i < data.size(); ++i) {
            if (i > 0)
              out += ',';
            dump_into(out, data[i]);
          }
          out += ']';
        } else {
          out += '{';
          for (std::size_t i = 0; i < data.size(); ++i) {
            if (i > 0)
              out += ',';
            out += json_string(data[i].key);
            out += ':';
            dump_into(out, data[i].value);
          }
          out += '}';
        }
      },
      value.data);
}

}  // namespace

const Value* Value::find(std::string_view key) const {
  if (const auto* members = std::get_if<Object>(&data))
    for (const Member& member : *members)
      if (member.key == key)
        return &member.value;
  return nullptr;
}

std::size_t Value::count(std::string_view key) const {
  std::size_t found = 0;
  if (const auto* members = std::get_if<Object>(&data))
    for (const Member& member : *members)
      found += member.key == key ? 1 : 0;
  return found;
}

std::string dump(const Value& value) {
  std::string out;
  dump_into(out, value);
  return out;
}

Result<Value> detail::parse_value_with_library(std::string_view text) {
  Value root;
  if (auto failure = parse_with_library(text, root))
    return fail(std::move(failure->message));
  return root;
}

Result<Value> parse_value(std::string_view text) {
  Value root;
  if (auto failure = parse_into(text, root))
    return fail(std::move(failure->message));
  return root;
}

Result<Document> Document::parse(std::string_view text) {
  Document document;
  document.text_ = text;
  if (auto failure = parse_into(text, document.root_)) {
    if (failure->offset)
      return fail(document.error_at(failure->message, *failure->offset));
    return fail(std::move(failure->message));
  }
  return document;
}

std::string Document::error_at(std::string_view message, std::size_t offset) const {
  std::string_view before = text_.substr(0, std::min(offset, text_.size()));
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (before[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return std::string(message) + " at line " + std::to_string(line) + ", column " +
         std::to_string(before.size() - line_start);
}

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
  return document_.error_at("missing field `" + std::string(name) + "`", object.end);
}

std::string Reader::duplicate_field(const Member& member) const {
  return document_.error_at("duplicate field `" + member.key + "`", member.key_end);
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

Result<std::optional<std::string>> Reader::optional_string(Value* value) const {
  if (value == nullptr || value->is_null())
    return std::optional<std::string>();
  auto text = string(*value);
  if (!text)
    return text.failure();
  return std::optional<std::string>(std::move(*text));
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

Result<std::vector<std::string>> Reader::string_list(Value& value) const {
  auto items = array(value, "a list of strings");
  if (!items)
    return items.failure();
  std::vector<std::string> texts;
  texts.reserve((*items)->size());
  for (Value& item : **items) {
    auto text = string(item);
    if (!text)
      return text.failure();
    texts.push_back(std::move(*text));
  }
  return texts;
}

Result<Value*> Reader::required(Value* slot, std::string_view name, const Value& object) const {
  if (slot == nullptr)
    return fail(missing_field(name, object));
  return slot;
}

Result<std::string> Reader::required_string(Value* slot, std::string_view name,
                                            const Value& object) const {
  if (slot == nullptr)
    return fail(missing_field(name, object));
  return string(*slot);
}

}  // namespace uvo::json
