/*
 * Appends JSON tokens to the caller's string. One Level per open container tells item() and
 * field() whether a comma is due, and tells close() whether to break the line. Each public step
 * returns at once after a failure, so the first error is the one that is kept and the one that
 * result() reports. Record member openings are built by lines_for and cached by table and depth.
 */
#include "base/json_writer.h"

#include <charconv>
#include <iterator>

#include "base/json_text.h"

namespace uvo::json {

void Writer::text(std::string_view value) {
  if (failed())
    return;
  if (utf8_ == Utf8::Lossy) {
    append_quoted_lossy(out_, value);
    return;
  }
  if (auto quoted = append_quoted(out_, value); !quoted)
    error_ = quoted.error();
}

void Writer::null() {
  if (!failed())
    out_ += "null";
}

void Writer::number(std::uint64_t value) {
  if (failed())
    return;
  // Twenty digits hold the largest uint64_t, 18446744073709551615, so to_chars always has room.
  char digits[20];
  const auto written = std::to_chars(std::begin(digits), std::end(digits), value);
  out_.append(digits, written.ptr);
}

void Writer::open(char bracket) {
  if (failed())
    return;
  out_ += bracket;
  levels_.emplace_back();
}

void Writer::close(char bracket) {
  if (failed())
    return;
  const bool had_items = levels_.back().has_items;
  levels_.pop_back();
  // A container with no items closes on its own line, which gives "[]" and "{}" as nlohmann does.
  if (had_items && layout_ == Layout::Indented)
    new_line();
  out_ += bracket;
}

void Writer::new_line() {
  // The line break and the indentation of most lines in one append.
  static constexpr std::string_view kLine = "\n                                ";
  // An indent shorter than kLine comes from one slice of it; at depth 1 that is "\n" followed by
  // two spaces.
  const std::size_t indent = 2 * levels_.size();
  if (indent < kLine.size()) {
    out_.append(kLine.data(), indent + 1);
    return;
  }
  out_ += '\n';
  out_.append(indent, ' ');
}

void Writer::item() {
  if (failed())
    return;
  if (levels_.back().has_items)
    out_ += ',';
  levels_.back().has_items = true;
  if (layout_ == Layout::Indented)
    new_line();
}

void Writer::quoted_member(std::string_view name) {
  item();
  text(name);
  if (!failed())
    out_ += layout_ == Layout::Indented ? ": " : ":";
}

void Writer::open_record(const void* table, std::size_t fields, NameOf name_of) {
  open('{');
  if (!failed())
    levels_.back().record_lines = lines_for(table, fields, name_of);
}

std::size_t Writer::lines_for(const void* table, std::size_t fields, NameOf name_of) {
  const std::size_t depth = levels_.size();
  // Depth is part of the key because it sets the indentation baked into each cached line.
  for (std::size_t i = 0; i < record_lines_.size(); ++i) {
    if (record_lines_[i].table == table && record_lines_[i].depth == depth)
      return i;
  }
  const bool indented = layout_ == Layout::Indented;
  RecordLines made{table, depth, {}};
  for (std::size_t i = 0; i < fields; ++i) {
    std::string line = i > 0 ? "," : "";
    if (indented)
      line += '\n' + std::string(2 * depth, ' ');
    line += '"';
    line += name_of(table, i);
    line += indented ? "\": " : "\":";
    made.lines.push_back(std::move(line));
  }
  record_lines_.push_back(std::move(made));
  return record_lines_.size() - 1;
}

void Writer::field(std::size_t i) {
  if (failed())
    return;
  Level& record = levels_.back();
  record.has_items = true;
  // The cached line already holds the comma, line break, indentation and quoted name, so the field
  // only appends it. open_record chose record_lines beforehand.
  out_ += record_lines_[record.record_lines].lines[i];
}

void Writer::spill() {
  if (!failed() && spill_ && !spill_())
    error_ = "write failed";
}

Result<void> Writer::result() const {
  if (error_)
    return fail(*error_);
  return {};
}

}  // namespace uvo::json
