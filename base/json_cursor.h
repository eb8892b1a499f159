// A place in a JSON text and the steps that the hand-written readers share:
// white space, a literal word, and an integer token. Each reader decides
// what to do with a token; any step that fails leaves the position
// somewhere inside it, and the reader then gives up on the whole text.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace uvo::json {

struct IntegerToken {
  bool negative = false;
  std::string_view digits;  // no sign, no leading zero unless it is "0"
  std::size_t start = 0;    // where the token begins, its sign included
};

class JsonCursor {
 protected:
  explicit JsonCursor(std::string_view text) : in_(text) {}

  bool at(char c) const { return pos_ < in_.size() && in_[pos_] == c; }

  void skip_space() {
    while (pos_ < in_.size() &&
           (in_[pos_] == ' ' || in_[pos_] == '\t' || in_[pos_] == '\n' || in_[pos_] == '\r'))
      ++pos_;
  }

  bool literal(std::string_view word) {
    if (in_.substr(pos_, word.size()) != word)
      return false;
    pos_ += word.size();
    return true;
  }

  // An integer with no fraction or exponent whose magnitude fits 64 bits
  // (signed when negative), as the library reads one.
  std::optional<IntegerToken> integer_token() {
    IntegerToken token{at('-'), {}, pos_};
    if (token.negative)
      ++pos_;
    const std::size_t digits = pos_;
    while (pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9')
      ++pos_;
    token.digits = in_.substr(digits, pos_ - digits);
    if (token.digits.empty() || (token.digits[0] == '0' && token.digits.size() > 1) || at('.') ||
        at('e') || at('E'))
      return std::nullopt;
    const std::string_view limit = token.negative ? "9223372036854775808" : "18446744073709551615";
    if (token.digits.size() > limit.size() ||
        (token.digits.size() == limit.size() && token.digits > limit))
      return std::nullopt;
    return token;
  }

  std::string_view in_;
  std::size_t pos_ = 0;
};

}  // namespace uvo::json
