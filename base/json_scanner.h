// One walk over a JSON text for the fast paths, which read what commands and
// stores carry: strings, integers, literals, arrays and objects. The scanner
// follows the grammar and hands each token to a handler, which makes of it
// what it needs (a tree, a canonical text). It gives up, with false, on
// anything else: a number with a fraction or an exponent or beyond 64 bits,
// an escaped surrogate, any syntax error, containers nested kMaxNesting deep,
// and whatever its handler refuses. Its caller then leaves the text to the
// library's parser, which decides, errors and all.
//
// A handler provides:
//   Slot                               where one value goes, passed by value
//   ArrayState, ObjectState            what it keeps of an open container
//   bool literal(Slot, Literal, std::size_t end)
//   bool integer(Slot, const IntegerToken&, std::size_t end)
//   bool string(Slot, const StringToken&, std::size_t end)
//   ArrayState open_array(Slot)
//   Slot element(ArrayState&)          before each element
//   bool close_array(ArrayState&, Slot, std::size_t end)
//   ObjectState open_object(Slot)
//   bool key(ObjectState&, const StringToken&, std::size_t end)
//   Slot member_value(ObjectState&)    after the key's colon
//   void member_end(ObjectState&)      after the member's value
//   bool close_object(ObjectState&, Slot, std::size_t end)
// where `end` is the byte offset just past the token or container.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/json_text.h"
#include "base/utf8.h"

namespace uvo::json {

// The tree frees its values recursively, so nesting has a bound; the
// library's reader refuses the same depth.
inline constexpr std::size_t kMaxNesting = 128;

// An integer with no fraction or exponent whose magnitude fits 64 bits
// (signed when negative), as the library reads one.
struct IntegerToken {
  bool negative = false;
  std::string_view text;    // as written, its sign included
  std::string_view digits;  // no sign, no leading zero unless it is "0"
};

// A string token with its quotation marks. Its UTF-8 is well-formed and its
// escapes are the grammar's, none of them half of a surrogate pair.
struct StringToken {
  std::string_view raw;
  bool escaped = false;  // holds at least one backslash

  std::string_view inner() const { return raw.substr(1, raw.size() - 2); }
};

enum class Literal { Null, True, False };

// The code unit that the four hex digits of a \u escape name, or -1 when
// one of them is not a hex digit.
inline int escaped_code(std::string_view four) {
  int code = 0;
  for (char c : four) {
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0)
      return -1;
    code = code * 16 + digit;
  }
  return code;
}

template <class Handler>
class JsonScanner {
 public:
  using Slot = typename Handler::Slot;

  JsonScanner(std::string_view text, Handler& handler) : in_(text), handler_(handler) {}

  // The whole text as one value into `root`, with only white space around it.
  bool scan(Slot root) {
    skip_space();
    if (!value(root, 0))
      return false;
    skip_space();
    return pos_ == in_.size();
  }

 private:
  bool at(char c) const { return pos_ < in_.size() && in_[pos_] == c; }

  void skip_space() {
    while (pos_ < in_.size() &&
           (in_[pos_] == ' ' || in_[pos_] == '\t' || in_[pos_] == '\n' || in_[pos_] == '\r'))
      ++pos_;
  }

  bool value(Slot slot, std::size_t depth) {
    if (pos_ >= in_.size())
      return false;
    switch (in_[pos_]) {
      case '{':
        return object(slot, depth);
      case '[':
        return array(slot, depth);
      case '"': {
        StringToken token;
        return string(token) && handler_.string(slot, token, pos_);
      }
      case 't':
        return literal("true") && handler_.literal(slot, Literal::True, pos_);
      case 'f':
        return literal("false") && handler_.literal(slot, Literal::False, pos_);
      case 'n':
        return literal("null") && handler_.literal(slot, Literal::Null, pos_);
      default: {
        IntegerToken token;
        return integer(token) && handler_.integer(slot, token, pos_);
      }
    }
  }

  bool literal(std::string_view word) {
    if (in_.substr(pos_, word.size()) != word)
      return false;
    pos_ += word.size();
    return true;
  }

  bool integer(IntegerToken& token) {
    const std::size_t start = pos_;
    token.negative = at('-');
    if (token.negative)
      ++pos_;
    const std::size_t digits = pos_;
    while (pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9')
      ++pos_;
    token.digits = in_.substr(digits, pos_ - digits);
    token.text = in_.substr(start, pos_ - start);
    if (token.digits.empty() || (token.digits[0] == '0' && token.digits.size() > 1) || at('.') ||
        at('e') || at('E'))
      return false;
    const std::string_view limit = token.negative ? "9223372036854775808" : "18446744073709551615";
    return token.digits.size() < limit.size() ||
           (token.digits.size() == limit.size() && token.digits <= limit);
  }

  // From the opening quotation mark to just past the closing one.
  bool string(StringToken& token) {
    const std::size_t start = pos_++;
    token.escaped = false;
    for (;;) {
      pos_ = skip_plain(in_, pos_);
      if (pos_ >= in_.size())
        return false;
      const auto c = static_cast<unsigned char>(in_[pos_]);
      if (c == '"') {
        token.raw = in_.substr(start, ++pos_ - start);
        return true;
      }
      if (c < 0x20)
        return false;
      if (c == '\\') {
        if (!escape())
          return false;
        token.escaped = true;
        continue;
      }
      const Utf8Sequence sequence = utf8_sequence_at(in_, pos_);
      if (!sequence.well_formed)
        return false;
      pos_ += sequence.length;
    }
  }

  bool escape() {
    if (pos_ + 1 >= in_.size())
      return false;
    if (std::string_view("\"\\/bfnrt").find(in_[pos_ + 1]) != std::string_view::npos) {
      pos_ += 2;
      return true;
    }
    if (in_[pos_ + 1] != 'u' || pos_ + 6 > in_.size())
      return false;
    const int code = escaped_code(in_.substr(pos_ + 2, 4));
    if (code < 0 || (code >= 0xD800 && code <= 0xDFFF))
      return false;
    pos_ += 6;
    return true;
  }

  bool array(Slot slot, std::size_t depth) {
    if (depth >= kMaxNesting)
      return false;
    ++pos_;
    auto state = handler_.open_array(slot);
    return items(']', [&] { return value(handler_.element(state), depth + 1); }) &&
           handler_.close_array(state, slot, pos_);
  }

  bool object(Slot slot, std::size_t depth) {
    if (depth >= kMaxNesting)
      return false;
    ++pos_;
    auto state = handler_.open_object(slot);
    return items('}',
                 [&] {
                   StringToken key;
                   if (!at('"') || !string(key) || !handler_.key(state, key, pos_))
                     return false;
                   skip_space();
                   if (!at(':'))
                     return false;
                   ++pos_;
                   skip_space();
                   if (!value(handler_.member_value(state), depth + 1))
                     return false;
                   handler_.member_end(state);
                   return true;
                 }) &&
           handler_.close_object(state, slot, pos_);
  }

  // The items of a container up to and past its closing bracket, each read
  // by `read_item`, separated by commas.
  template <class ReadItem>
  bool items(char close, ReadItem read_item) {
    skip_space();
    if (!at(close)) {
      for (;;) {
        skip_space();
        if (!read_item())
          return false;
        skip_space();
        if (at(close))
          break;
        if (!at(','))
          return false;
        ++pos_;
      }
    }
    ++pos_;
    return true;
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  Handler& handler_;
};

}  // namespace uvo::json
