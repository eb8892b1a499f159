// The failure for a text that names none of a fixed list of names (a union's
// tag, a choice field's value), as the CBOR and the JSON record readers both
// write it. A pure function; use it from any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace uvo {

// "unknown variant `{found}`, expected `a`", "... expected `a` or `b`", "...
// expected one of `a`, `b`, `c`", or "... there are no variants"; `found` is
// cut as shorten_quoted cuts it.
std::string unknown_variant(std::string_view found, std::span<const std::string_view> names);

}  // namespace uvo
