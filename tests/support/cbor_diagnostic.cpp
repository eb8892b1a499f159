/*
 * Renders a Value tree as text for test failures: integers in decimal, and any item in diagnostic
 * notation, built by one recursive pass that appends to a single string. Tags wrap the item they
 * stand in front of, strings are quoted or spelled in hex, and floats name their non-finite cases.
 */
#include "tests/support/cbor_diagnostic.h"

#include <cmath>

#include "base/cbor_number_text.h"
#include "base/hex.h"

namespace uvo::cbor {

// Unsigned items print their number as is; any other type goes to negative_decimal with the stored
// n.
std::string decimal(const Value& integer) {
  if (integer.type != Type::Negative)
    return std::to_string(integer.number);
  return negative_decimal(integer.number);
}

namespace {

void diag_string(std::string_view data, bool text, std::string& out) {
  if (!text) {
    out += "h'" + to_hex(data) + "'";
    return;
  }
  out += '"';
  for (unsigned char c : data) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      out += "\\u00" + to_hex(std::span(&c, 1));
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

void diag_float(double value, std::string& out) {
  if (std::isnan(value)) {
    out += "NaN";
  } else if (std::isinf(value)) {
    out += value > 0 ? "Infinity" : "-Infinity";
  } else {
    out += float_text(value);
  }
}

void diag(const Value& v, std::string& out) {
  // Each tag opens one parenthesis, outermost first, and the append after the switch closes as
  // many: tags {1, 2} on text "x" give 1(2("x")).
  for (std::uint64_t t : v.tags)
    out += std::to_string(t) + "(";
  switch (v.type) {
    case Type::Unsigned:
    case Type::Negative:
      out += decimal(v);
      break;
    case Type::Bytes:
    case Type::Text:
      diag_string(v.chars(), v.type == Type::Text, out);
      break;
    case Type::Array:
      out += '[';
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        if (i)
          out += ", ";
        diag(v.items[i], out);
      }
      out += ']';
      break;
    case Type::Map:
      out += '{';
      for (std::size_t i = 0; i < v.entries.size(); ++i) {
        if (i)
          out += ", ";
        diag(v.entries[i].key, out);
        out += ": ";
        diag(v.entries[i].value, out);
      }
      out += '}';
      break;
    case Type::Bool:
      out += v.number ? "true" : "false";
      break;
    case Type::Null:
      out += "null";
      break;
    case Type::Undefined:
      out += "undefined";
      break;
    case Type::Simple:
      out += "simple(" + std::to_string(v.number) + ")";
      break;
    case Type::Float:
      diag_float(v.float_value(), out);
      break;
  }
  out.append(v.tags.size(), ')');
}

}  // namespace

std::string diagnostic(const Value& item) {
  std::string out;
  diag(item, out);
  return out;
}

}  // namespace uvo::cbor
