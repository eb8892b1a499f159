#include "base/json_parse.h"

#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/json_scanner.h"
#include "base/json_text.h"

namespace uvo::json {
namespace {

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
// A number that overflowed is still quoted, cut when it is long.
std::string without_last_read(const char* what, const std::string& last_read) {
  std::string message = library_message(what);
  const std::string quote = "; last read: '" + last_read + "'";
  if (std::size_t at = message.find(quote); at != std::string::npos)
    message.erase(at, quote.size());
  return with_token_shortened(std::move(message), last_read);
}

// Builds the tree from the library parser's events.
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
    if (stack_.size() >= kMaxNesting) {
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

void append_utf8(std::string& out, unsigned code) {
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
}

// The text that a string token stands for.
void decode(const StringToken& token, std::string& out) {
  const std::string_view in = token.inner();
  if (!token.escaped) {
    out.assign(in);
    return;
  }
  static constexpr std::string_view kShort = "\"\\/bfnrt";
  static constexpr std::string_view kMeaning = "\"\\/\b\f\n\r\t";
  out.reserve(in.size());
  std::size_t run = 0;
  for (std::size_t at = in.find('\\'); at != std::string_view::npos; at = in.find('\\', run)) {
    out.append(in.data() + run, at - run);
    const char kind = in[at + 1];
    if (kind == 'u') {
      append_utf8(out, static_cast<unsigned>(escaped_code(in.substr(at + 2, 4))));
      run = at + 6;
    } else {
      out += kMeaning[kShort.find(kind)];
      run = at + 2;
    }
  }
  out.append(in.data() + run, in.size() - run);
}

// The tree from the scanner's tokens, the library's to the byte offsets: a
// number's end counts the one character the library reads past it.
class TreeHandler {
 public:
  using Slot = Value*;
  struct ArrayState {
    Array items;
  };
  struct ObjectState {
    Object members;
  };

  explicit TreeHandler(std::size_t text_size) : text_size_(text_size) {}

  bool literal(Value* v, Literal literal, std::size_t end) {
    if (literal == Literal::Null)
      v->data = nullptr;
    else
      v->data = literal == Literal::True;
    v->end = end;
    return true;
  }

  bool integer(Value* v, const IntegerToken& token, std::size_t end) {
    std::uint64_t magnitude = 0;
    for (char c : token.digits)
      magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
    if (!token.negative || magnitude == 0)
      v->data = magnitude;
    else
      v->data = static_cast<std::int64_t>(0 - magnitude);
    v->end = std::min(end + 1, text_size_);
    return true;
  }

  bool string(Value* v, const StringToken& token, std::size_t end) {
    std::string text;
    decode(token, text);
    v->data = std::move(text);
    v->end = end;
    return true;
  }

  ArrayState open_array(Value*) { return {}; }
  Value* element(ArrayState& state) { return &state.items.emplace_back(); }
  bool close_array(ArrayState& state, Value* v, std::size_t end) {
    v->data = std::move(state.items);
    v->end = end;
    return true;
  }

  ObjectState open_object(Value*) { return {}; }
  bool key(ObjectState& state, const StringToken& token, std::size_t end) {
    Member& member = state.members.emplace_back();
    decode(token, member.key);
    member.key_end = end;
    return true;
  }
  Value* member_value(ObjectState& state) { return &state.members.back().value; }
  void member_end(ObjectState&) {}
  bool close_object(ObjectState& state, Value* v, std::size_t end) {
    v->data = std::move(state.members);
    v->end = end;
    return true;
  }

 private:
  std::size_t text_size_;
};

}  // namespace

std::optional<detail::ParseFailure> detail::parse_with_library(std::string_view text, Value& root) {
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

namespace {

using detail::ParseFailure;

// The scanner reads the usual texts without the library's cost for every
// byte read through the counting iterator; what it gives up on goes to the
// library.
std::optional<ParseFailure> parse_into(std::string_view text, Value& root) {
  TreeHandler handler(text.size());
  if (JsonScanner<TreeHandler>(text, handler).scan(&root))
    return std::nullopt;
  root = Value{};
  return detail::parse_with_library(text, root);
}

}  // namespace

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

}  // namespace uvo::json
