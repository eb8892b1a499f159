/*
 * Words the failure for a record sent as an array of the wrong length, following its array form,
 * and builds the text and unsigned-integer elements, each pairing one reader call with one writer
 * call.
 */
#include "base/json_record.h"

namespace uvo::json {

std::string detail::wrong_length(const Reader& reader, const Value& array, const RecordShape& shape,
                                 std::size_t fields) {
  const std::size_t found = std::get<Array>(array.data).size();
  const std::string length = "invalid length " + std::to_string(found) + ", expected ";
  if (shape.array_form == ArrayForm::Sequence) {
    // Too many elements asks for fewer, too few names the full count: 1 element of a 2-field "a
    // peer object" gives "invalid length 1, expected a peer object with 2 elements".
    return reader.error_at(length + (found > fields ? "fewer elements in array"
                                                    : std::string(shape.expecting) + " with " +
                                                          std::to_string(fields) + " elements"),
                           array);
  }
  const std::string expected = "an array of " + std::to_string(fields) + " elements";
  // This form words the failure as a type error that names the array found, with no length.
  if (shape.array_form == ArrayForm::InvalidType)
    return reader.type_error(array, expected);
  return reader.error_at(length + expected, array);
}

Element<std::string> text_element() {
  return {[](const Reader& reader, Value& v) { return reader.string(v); },
          [](const std::string& text, Writer& w) { w.text(text); }};
}

Element<std::uint64_t> uint_element() {
  return {[](const Reader& reader, const Value& v) { return reader.unsigned64(v); },
          [](std::uint64_t n, Writer& w) { w.number(n); }};
}

}  // namespace uvo::json
