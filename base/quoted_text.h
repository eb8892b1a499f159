// What an error text quotes of what a peer, a relay or a file sent: a name, a
// tag, a value or the debug form of a whole message. Each quoted part stays
// whole while it is short; a longer one is cut, so that a hostile 1 MiB
// message cannot become a 5 MB error text in the page.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace uvo {

inline constexpr std::size_t kMaxQuotedChars = 256;

// `text` as it is up to kMaxQuotedChars characters; otherwise its first
// kMaxQuotedChars characters followed by "…". An ill-formed UTF-8 part counts
// as one character and is never split.
std::string shorten_quoted(std::string_view text);

}  // namespace uvo
