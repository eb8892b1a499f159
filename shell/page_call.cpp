#include "page_call.h"

#include <sodium.h>

#include <nlohmann/json.hpp>

namespace uvo {

namespace {

bool same_key(const std::string& given, std::string_view expected) {
  return given.size() == expected.size() &&
         sodium_memcmp(given.data(), expected.data(), given.size()) == 0;
}

}  // namespace

bool is_app_page(std::string_view uri) {
  return uri.starts_with(kAppOrigin) && uri.substr(kAppOrigin.size()).starts_with('/');
}

std::optional<PageCall> accept_page_message(std::string_view message, std::string_view ipc_key,
                                            std::string_view page_uri) {
  if (!is_app_page(page_uri))
    return std::nullopt;
  const nlohmann::json envelope = nlohmann::json::parse(message, nullptr, false);
  if (!envelope.is_object())
    return std::nullopt;
  const auto text = [&](const char* field) -> const std::string* {
    auto found = envelope.find(field);
    return found != envelope.end() && found->is_string() ? found->get_ptr<const std::string*>()
                                                         : nullptr;
  };
  const std::string *key = text("key"), *origin = text("origin"), *cmd = text("cmd"),
                    *args = text("args");
  if (!key || !origin || !cmd || !args || !same_key(*key, ipc_key) || *origin != kAppOrigin)
    return std::nullopt;
  return PageCall{*cmd, *args};
}

}  // namespace uvo
