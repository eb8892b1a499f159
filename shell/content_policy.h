// The content security policy as served with the page: the built-in policy
// with the injected scripts' hashes added to script-src and a fresh style
// nonce added to style-src, the same nonce written into the page's one
// inline style block.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace uvo {

// What the page document carries in its style block's nonce attribute.
inline constexpr std::string_view kStyleNoncePlaceholder = "__UVO_STYLE_NONCE__";

// The built-in policy; the page's meta element carries the same text.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; script-src 'self' 'wasm-unsafe-eval' blob: data:; "
    "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "connect-src 'self' ipc: http://ipc.localhost; form-action 'none'; base-uri 'none'; "
    "frame-ancestors 'none'";

// Adds `sources` at the end of `directive`, or appends the directive.
std::string add_sources(std::string_view policy, std::string_view directive,
                        std::span<const std::string> sources);

std::string served_policy(std::string_view policy, std::span<const std::string> script_hashes,
                          std::string_view style_nonce);

// Replaces every placeholder in the document with the nonce.
std::string fill_style_nonce(std::string_view document, std::string_view nonce);

// 16 random bytes in hex.
Result<std::string> new_style_nonce();

// "'sha256-" + base64 of the script's SHA-256 + "'".
std::string script_hash_source(std::string_view script);

}  // namespace uvo
