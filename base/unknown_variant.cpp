/*
 * Builds the failure text for a name that matches none of a list: the found text is cut by
 * shorten_quoted and put in backquotes, then the expected names are phrased according to how many
 * there are.
 */
#include "base/unknown_variant.h"

#include "base/quoted_text.h"

namespace uvo {
namespace {

std::string expected_names(std::span<const std::string_view> names) {
  auto quoted = [](std::string_view name) { return "`" + std::string(name) + "`"; };
  if (names.size() == 1)
    return quoted(names[0]);
  if (names.size() == 2)
    return quoted(names[0]) + " or " + quoted(names[1]);
  // With three or more names, `a`, `b` and `c` give "one of `a`, `b`, `c`", with a comma before
  // every name but the first.
  std::string text = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i)
    text += (i > 0 ? ", " : "") + quoted(names[i]);
  return text;
}

}  // namespace

std::string unknown_variant(std::string_view found, std::span<const std::string_view> names) {
  std::string text = "unknown variant `" + shorten_quoted(found) + "`, ";
  if (names.empty())
    return text + "there are no variants";
  return text + "expected " + expected_names(names);
}

}  // namespace uvo
