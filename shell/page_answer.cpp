#include "shell/page_answer.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_cursor.h"
#include "base/json_text.h"
#include "base/utf8.h"

namespace uvo {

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
    json::append_quoted_lossy(text, value);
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
      json::append_quoted_lossy(text, object.members[i].first);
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

// The same result for the texts that commands write, read without decoding:
// strings whose escapes are already the library's, integers, literals, and
// objects with distinct plain names. Anything else, syntax errors included,
// makes it give up, and the library's own parser decides.
class PlainCanonical : private json::JsonCursor {
 public:
  explicit PlainCanonical(std::string_view text) : JsonCursor(text) {}

  // Appends the canonical text; false when the text is not of those forms.
  bool run(std::string& out) {
    skip_space();
    if (!value(out, 0))
      return false;
    skip_space();
    return pos_ == in_.size();
  }

 private:
  static constexpr int kMaxDepth = 64;

  bool value(std::string& out, int depth) {
    if (pos_ >= in_.size() || depth > kMaxDepth)
      return false;
    switch (in_[pos_]) {
      case '{':
        return object(out, depth);
      case '[':
        return array(out, depth);
      case '"': {
        std::string_view raw;
        if (!string(raw))
          return false;
        out += raw;
        return true;
      }
      case 't':
        return literal("true", out);
      case 'f':
        return literal("false", out);
      case 'n':
        return literal("null", out);
      default:
        return integer(out);
    }
  }

  bool literal(std::string_view word, std::string& out) {
    if (!JsonCursor::literal(word))
      return false;
    out += word;
    return true;
  }

  // An integer that the library reads as one and writes the same way back,
  // so not "-0".
  bool integer(std::string& out) {
    auto token = integer_token();
    if (!token || (token->negative && token->digits == "0"))
      return false;
    out += in_.substr(token->start, pos_ - token->start);
    return true;
  }

  // A string token as the library would write it again; `raw` takes it
  // with its quotation marks.
  bool string(std::string_view& raw) {
    const std::size_t start = pos_++;
    while (pos_ < in_.size()) {
      const auto c = static_cast<unsigned char>(in_[pos_]);
      if (c == '"') {
        raw = in_.substr(start, ++pos_ - start);
        return true;
      }
      if (c < 0x20)
        return false;
      if (c == '\\') {
        if (!escape())
          return false;
        continue;
      }
      if (c >= 0x80) {
        Utf8Sequence sequence = utf8_sequence_at(in_, pos_);
        if (!sequence.well_formed)
          return false;
        pos_ += sequence.length;
        continue;
      }
      ++pos_;
    }
    return false;
  }

  // An escape that the library writes: the short ones, and \u00xx in lower
  // case for the other control characters.
  bool escape() {
    if (pos_ + 1 >= in_.size())
      return false;
    const char kind = in_[pos_ + 1];
    if (std::string_view("\"\\bfnrt").find(kind) != std::string_view::npos) {
      pos_ += 2;
      return true;
    }
    if (kind != 'u' || pos_ + 6 > in_.size() || in_.substr(pos_ + 2, 2) != "00")
      return false;
    auto hex = [](char c) {
      return (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
    };
    const int high = hex(in_[pos_ + 4]);
    const int low = hex(in_[pos_ + 5]);
    const int code = high * 16 + low;
    if (high < 0 || low < 0 || code >= 0x20 || code == 0x08 || code == 0x09 || code == 0x0A ||
        code == 0x0C || code == 0x0D)
      return false;
    pos_ += 6;
    return true;
  }

  bool array(std::string& out, int depth) {
    ++pos_;
    out += '[';
    skip_space();
    if (at(']')) {
      ++pos_;
      out += ']';
      return true;
    }
    for (;;) {
      skip_space();
      if (!value(out, depth + 1))
        return false;
      skip_space();
      if (at(']')) {
        ++pos_;
        out += ']';
        return true;
      }
      if (!at(','))
        return false;
      ++pos_;
      out += ',';
    }
  }

  struct Member {
    std::string_view name;  // between the quotation marks, free of escapes
    std::size_t begin;      // of the member's text in `out`
    std::size_t end;
  };

  // Members are written as they come, then put in order of their names.
  bool object(std::string& out, int depth) {
    ++pos_;
    const std::size_t open = out.size();
    out += '{';
    std::vector<Member> members;
    skip_space();
    if (at('}')) {
      ++pos_;
      out += '}';
      return true;
    }
    for (;;) {
      skip_space();
      std::string_view raw;
      if (!at('"') || !string(raw) || raw.find('\\') != std::string_view::npos)
        return false;
      if (!members.empty())
        out += ',';
      const std::size_t begin = out.size();
      out += raw;
      out += ':';
      skip_space();
      if (!at(':'))
        return false;
      ++pos_;
      skip_space();
      if (!value(out, depth + 1))
        return false;
      members.push_back({raw.substr(1, raw.size() - 2), begin, out.size()});
      skip_space();
      if (at('}'))
        break;
      if (!at(','))
        return false;
      ++pos_;
    }
    ++pos_;
    if (!in_order(members, out, open))
      return false;
    out += '}';
    return true;
  }

  // Sorts the written members by name; false for a name given twice.
  static bool in_order(std::vector<Member>& members, std::string& out, std::size_t open) {
    auto by_name = [](const Member& a, const Member& b) { return a.name < b.name; };
    if (std::is_sorted(members.begin(), members.end(), by_name)) {
      for (std::size_t i = 1; i < members.size(); ++i)
        if (members[i].name == members[i - 1].name)
          return false;
      return true;
    }
    std::sort(members.begin(), members.end(), by_name);
    std::string sorted;
    sorted.reserve(out.size() - open);
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i > 0 && members[i].name == members[i - 1].name)
        return false;
      if (i > 0)
        sorted += ',';
      sorted.append(out, members[i].begin, members[i].end - members[i].begin);
    }
    out.resize(open + 1);
    out += sorted;
    return true;
  }
};

}  // namespace

std::string page_success(std::string_view json_text) {
  const std::string prefix = R"({"ok":true,"value":)";
  std::string answer = prefix;
  answer.reserve(prefix.size() + json_text.size() + 1);
  if (!PlainCanonical(json_text).run(answer)) {
    answer.resize(prefix.size());
    CanonicalWriter writer(answer);
    if (!Json::sax_parse(json_text, &writer))
      return std::string(kMalformedAnswer);
  }
  answer += '}';
  return answer;
}

std::string page_failure(std::string_view text) {
  std::string answer = R"({"error":)";
  json::append_quoted_lossy(answer, text);
  answer += R"(,"ok":false})";
  return answer;
}

}  // namespace uvo
