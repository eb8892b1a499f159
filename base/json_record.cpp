#include "base/json_record.h"

namespace uvo::json {

std::string detail::wrong_length(const Reader& reader, const Value& array, const RecordShape& shape,
                                 std::size_t fields) {
  const std::size_t found = std::get<Array>(array.data).size();
  const std::string length = "invalid length " + std::to_string(found) + ", expected ";
  if (shape.array_form == ArrayForm::Sequence) {
    return reader.error_at(length + (found > fields ? "fewer elements in array"
                                                    : std::string(shape.expecting) + " with " +
                                                          std::to_string(fields) + " elements"),
                           array);
  }
  const std::string expected = "an array of " + std::to_string(fields) + " elements";
  if (shape.array_form == ArrayForm::InvalidType)
    return reader.type_error(array, expected);
  return reader.error_at(length + expected, array);
}

std::string detail::expected_names(std::span<const std::string_view> names) {
  auto quoted = [](std::string_view name) { return "`" + std::string(name) + "`"; };
  if (names.size() == 1)
    return quoted(names[0]);
  if (names.size() == 2)
    return quoted(names[0]) + " or " + quoted(names[1]);
  std::string text = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i)
    text += (i > 0 ? ", " : "") + quoted(names[i]);
  return text;
}

Element<std::string> text_element() {
  return {[](const Reader& reader, Value& v) { return reader.string(v); },
          [](const std::string& text, Writer& w) { w.text(text); }};
}

}  // namespace uvo::json
