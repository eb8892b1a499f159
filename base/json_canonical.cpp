#include "base/json_canonical.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_scanner.h"
#include "base/json_text.h"

namespace uvo::json {

namespace {

using Json = nlohmann::json;

// Writes the parsed value straight from the parser's events, with no tree:
// arrays as they come, objects once their members are known and sorted.
class CanonicalWriter final : public nlohmann::json_sax<Json> {
 public:
  explicit CanonicalWriter(std::string& out) : out_(out) {}

  bool null() override { return scalar("null"); }
  bool boolean(bool value) override { return scalar(value ? "true" : "false"); }
  bool number_integer(number_integer_t value) override { return scalar(std::to_string(value)); }
  bool number_unsigned(number_unsigned_t value) override { return scalar(std::to_string(value)); }
  bool number_float(number_float_t value, const string_t&) override {
    return scalar(Json(value).dump());
  }
  bool string(string_t& value) override {
    std::string text;
    append_quoted_lossy(text, value);
    return scalar(std::move(text));
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    open_.push_back(Container{true, {}, {}, {}});
    return true;
  }
  bool key(string_t& name) override {
    open_.back().key = std::move(name);
    return true;
  }
  bool end_object() override {
    Container object = std::move(open_.back());
    open_.pop_back();
    // Sorted by name; of members with one name the last one stays.
    std::stable_sort(object.members.begin(), object.members.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string text = "{";
    for (std::size_t i = 0; i < object.members.size(); ++i) {
      if (i + 1 < object.members.size() && object.members[i + 1].first == object.members[i].first)
        continue;
      if (text.size() > 1)
        text += ',';
      append_quoted_lossy(text, object.members[i].first);
      text += ':';
      text += object.members[i].second;
    }
    text += '}';
    return scalar(std::move(text));
  }
  bool start_array(std::size_t) override {
    open_.push_back(Container{false, "[", {}, {}});
    return true;
  }
  bool end_array() override {
    std::string text = std::move(open_.back().text);
    open_.pop_back();
    text += ']';
    return scalar(std::move(text));
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  struct Container {
    bool object;
    std::string text;  // an array's elements so far
    std::string key;   // an object's member being read
    std::vector<std::pair<std::string, std::string>> members;
  };

  // Places a finished value in the container that is open, or at the top.
  bool scalar(std::string text) {
    if (open_.empty()) {
      out_ += text;
    } else if (open_.back().object) {
      open_.back().members.emplace_back(std::move(open_.back().key), std::move(text));
    } else {
      if (open_.back().text.size() > 1)
        open_.back().text += ',';
      open_.back().text += text;
    }
    return true;
  }

  std::string& out_;
  std::vector<Container> open_;
};

// Whether every escape of a string token is one that the library writes:
// the short ones but "\/", and \u00xx in lower case for the other control
// characters.
bool escapes_as_the_library_writes(std::string_view raw) {
  for (std::size_t at = raw.find('\\'); at != std::string_view::npos; at = raw.find('\\', at)) {
    if (raw[at + 1] != 'u') {
      if (raw[at + 1] == '/')
        return false;
      at += 2;
      continue;
    }
    const std::string_view digits = raw.substr(at + 2, 4);
    const char low = digits[3];
    if (digits.substr(0, 2) != "00" || (digits[2] != '0' && digits[2] != '1') ||
        !((low >= '0' && low <= '9') || (low >= 'a' && low <= 'f')))
      return false;
    const int code = escaped_code(digits);
    if (code == 0x08 || code == 0x09 || code == 0x0A || code == 0x0C || code == 0x0D)
      return false;
    at += 6;
  }
  return true;
}

// The same text for the texts that commands write, from the scanner's
// tokens without decoding them: strings whose escapes are already the
// library's, integers, literals, and objects with distinct names free of
// escapes. It refuses anything else, and the library's parser decides.
class CanonicalHandler {
 public:
  struct Slot {};
  struct ArrayState {
    bool first = true;
  };
  struct Member {
    std::string_view name;  // between the quotation marks
    std::size_t begin;      // of the member's text in `out`
    std::size_t end;
  };
  struct ObjectState {
    std::size_t open;  // where the object's text begins in `out`
    std::vector<Member> members;
  };

  explicit CanonicalHandler(std::string& out) : out_(out) {}

  bool literal(Slot, Literal literal, std::size_t) {
    out_ += literal == Literal::Null ? "null" : literal == Literal::True ? "true" : "false";
    return true;
  }

  // The library reads "-0" as the integer 0 and writes it so.
  bool integer(Slot, const IntegerToken& token, std::size_t) {
    if (token.negative && token.digits == "0")
      return false;
    out_ += token.text;
    return true;
  }

  bool string(Slot, const StringToken& token, std::size_t) {
    if (token.escaped && !escapes_as_the_library_writes(token.raw))
      return false;
    out_ += token.raw;
    return true;
  }

  ArrayState open_array(Slot) {
    out_ += '[';
    return {};
  }
  Slot element(ArrayState& state) {
    if (!state.first)
      out_ += ',';
    state.first = false;
    return {};
  }
  bool close_array(ArrayState&, Slot, std::size_t) {
    out_ += ']';
    return true;
  }

  // Members are written as they come, then put in order of their names.
  ObjectState open_object(Slot) {
    ObjectState state{out_.size(), {}};
    out_ += '{';
    return state;
  }
  bool key(ObjectState& state, const StringToken& token, std::size_t) {
    if (token.escaped)
      return false;
    if (!state.members.empty())
      out_ += ',';
    state.members.push_back({token.inner(), out_.size(), 0});
    out_ += token.raw;
    out_ += ':';
    return true;
  }
  Slot member_value(ObjectState&) { return {}; }
  void member_end(ObjectState& state) { state.members.back().end = out_.size(); }
  bool close_object(ObjectState& state, Slot, std::size_t) {
    if (!in_order(state))
      return false;
    out_ += '}';
    return true;
  }

 private:
  // Sorts the written members by name; false for a name given twice.
  bool in_order(ObjectState& state) {
    std::vector<Member>& members = state.members;
    auto by_name = [](const Member& a, const Member& b) { return a.name < b.name; };
    if (std::is_sorted(members.begin(), members.end(), by_name)) {
      for (std::size_t i = 1; i < members.size(); ++i)
        if (members[i].name == members[i - 1].name)
          return false;
      return true;
    }
    std::sort(members.begin(), members.end(), by_name);
    std::string sorted;
    sorted.reserve(out_.size() - state.open);
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i > 0 && members[i].name == members[i - 1].name)
        return false;
      if (i > 0)
        sorted += ',';
      sorted.append(out_, members[i].begin, members[i].end - members[i].begin);
    }
    out_.resize(state.open + 1);
    out_ += sorted;
    return true;
  }

  std::string& out_;
};

}  // namespace

bool append_canonical(std::string& out, std::string_view text) {
  const std::size_t start = out.size();
  CanonicalHandler handler(out);
  if (JsonScanner<CanonicalHandler>(text, handler).scan({}))
    return true;
  out.resize(start);
  CanonicalWriter writer(out);
  if (Json::sax_parse(text, &writer))
    return true;
  out.resize(start);
  return false;
}

}  // namespace uvo::json
