// Writes a JSON text token by token straight into a string, in one of the
// two layouts that the records use: compact, or nlohmann's two-space dump
// (one member or element a line, ": " after each key, "[]" and "{}" for
// empty ones, no line break at the end). Strings are quoted as nlohmann
// quotes them. Text that is not UTF-8 either fails the write with nlohmann's
// text for it (Utf8::Strict) or becomes replacement characters
// (Utf8::Lossy). After a failure nothing more is written.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace uvo::json {

enum class Layout { Compact, Indented };
enum class Utf8 { Strict, Lossy };

class Writer {
 public:
  // `spill` passes a large `out` on now and then, and says whether that
  // worked; without one, `out` grows to hold the whole text.
  Writer(std::string& out, Layout layout, Utf8 utf8, std::function<bool()> spill = {})
      : out_(out), layout_(layout), utf8_(utf8), spill_(std::move(spill)) {}

  void text(std::string_view value);
  void null();
  void number(std::uint64_t value);

  // A container: open it, put item() before each element or quoted_member()
  // before each member's value, then close it.
  void open_array() { open('['); }
  void close_array() { close(']'); }
  void open_object() { open('{'); }
  void close_object() { close('}'); }
  void item();
  // A member under a name that came from outside, quoted as a string.
  void quoted_member(std::string_view name);

  // An object of every field of a record, closed with close_object(). The
  // fields are known by their table, which must outlive the writer, and
  // `name_of(table, i)` gives the name of field i; the names hold nothing
  // that needs escaping. The text that opens each member (separator, line
  // break, indentation and name) is made once for each table and nesting:
  // a large store writes hundreds of thousands of them.
  using NameOf = std::string_view (*)(const void* table, std::size_t i);
  void open_record(const void* table, std::size_t fields, NameOf name_of);
  // Before the value of field i of the record just opened, in table order.
  void field(std::size_t i);

  // Between the elements of a long list: hands a large text on to `spill`.
  void spill();

  bool failed() const { return error_.has_value(); }
  // Success, or the first failure's text.
  Result<void> result() const;

 private:
  struct Level {
    bool has_items = false;
    std::size_t record_lines = 0;  // of a record, its entry in record_lines_
  };
  // The opening texts of the members of one record table at one nesting.
  struct RecordLines {
    const void* table;
    std::size_t depth;
    std::vector<std::string> lines;
  };

  void open(char bracket);
  void close(char bracket);
  void new_line();
  std::size_t lines_for(const void* table, std::size_t fields, NameOf name_of);

  std::string& out_;
  Layout layout_;
  Utf8 utf8_;
  std::function<bool()> spill_;
  std::vector<Level> levels_;  // one for each open container
  std::vector<RecordLines> record_lines_;
  std::optional<std::string> error_;
};

}  // namespace uvo::json
