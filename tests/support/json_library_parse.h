// The JSON tree that the library's parser alone builds, for the tests and the
// fuzz target that hold the quick path of parse_value to it.
#pragma once

#include <string_view>
#include <utility>

#include "base/json_parse.h"
#include "base/result.h"

namespace uvo::test {

// parse_value and Document::parse give the same tree, faster for the usual
// texts, and the same error texts.
inline Result<json::Value> parse_value_with_library(std::string_view text) {
  json::Value root;
  if (auto failure = json::detail::parse_with_library(text, root))
    return fail(std::move(failure->message));
  return root;
}

}  // namespace uvo::test
