/*
 * Builds the policy text the page is served with. split_directives breaks a policy at semicolons,
 * add_sources appends sources to one directive or adds that directive, and served_policy chains
 * two add_sources calls: script hashes first, then the style nonce. The nonce from new_style_nonce
 * must be the same string passed to served_policy and to fill_style_nonce, or the page's style
 * block would not match its policy.
 */
#include "shell/content_policy.h"

#include <sodium.h>

#include <array>
#include <vector>

#include "base/hex.h"
#include "shell/os_random.h"

namespace uvo {

namespace {

// Only leading spaces are trimmed and empty pieces are dropped, so "a 'x';; b" gives "a 'x'" and
// "b".
std::vector<std::string_view> split_directives(std::string_view policy) {
  std::vector<std::string_view> parts;
  while (!policy.empty()) {
    const size_t end = policy.find(';');
    std::string_view part = policy.substr(0, end);
    while (part.starts_with(' '))
      part.remove_prefix(1);
    if (!part.empty())
      parts.push_back(part);
    if (end == std::string_view::npos)
      break;
    policy.remove_prefix(end + 1);
  }
  return parts;
}

}  // namespace

std::string add_sources(std::string_view policy, std::string_view directive,
                        std::span<const std::string> sources) {
  std::string out;
  bool found = false;
  for (std::string_view part : split_directives(policy)) {
    if (!out.empty())
      out += "; ";
    out += part;
    // The name is the text before the first space, so a directive with no sources still matches as
    // a whole.
    const std::string_view name = part.substr(0, part.find(' '));
    // Every directive of that name gets the sources, not only the first.
    if (name == directive) {
      found = true;
      for (const std::string& source : sources)
        out += " " + source;
    }
  }
  // Example: adding X under "style-src" to "default-src 'none'" gives "default-src 'none';
  // style-src X".
  if (!found) {
    out += (out.empty() ? "" : "; ") + std::string(directive);
    for (const std::string& source : sources)
      out += " " + source;
  }
  return out;
}

std::string served_policy(std::string_view policy, std::span<const std::string> script_hashes,
                          std::string_view style_nonce) {
  const std::string with_scripts = add_sources(policy, "script-src", script_hashes);
  // Example: the nonce "ab12" becomes "'nonce-ab12'".
  const std::string nonce[] = {"'nonce-" + std::string(style_nonce) + "'"};
  return add_sources(with_scripts, "style-src", nonce);
}

std::string fill_style_nonce(std::string_view document, std::string_view nonce) {
  std::string out;
  out.reserve(document.size());
  while (true) {
    const size_t at = document.find(kStyleNoncePlaceholder);
    out += document.substr(0, at);
    if (at == std::string_view::npos)
      return out;
    out += nonce;
    document.remove_prefix(at + kStyleNoncePlaceholder.size());
  }
}

Result<std::string> new_style_nonce() {
  std::array<unsigned char, 16> raw{};
  if (auto filled = os_random(raw); !filled)
    return filled.failure();
  return to_hex(raw);
}

std::string script_hash_source(std::string_view script) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(script.data()),
                     script.size());
  // The encoded length counts a terminating nul, which the resize below cuts off; 32 digest bytes
  // give 44 characters.
  std::string b64(sodium_base64_ENCODED_LEN(digest.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(b64.data(), b64.size(), digest.data(), digest.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  b64.resize(b64.find('\0'));
  return "'sha256-" + b64 + "'";
}

}  // namespace uvo
