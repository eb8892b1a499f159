/*
 * Judges one bridge message. The view must show an app page, and the message must be a JSON object
 * with text fields key, origin, cmd and args and a matching key. A view on another page, or an
 * origin field naming another origin, yields the default Foreign verdict; every other failure is
 * Refused with its reason.
 */
#include "shell/page_call.h"

#include <sodium.h>

#include <nlohmann/json.hpp>

namespace uvo {

namespace {

// Lengths are compared first because sodium_memcmp needs equal sizes; it then compares the bytes
// in a time that does not depend on where they differ.
bool same_key(const std::string& given, std::string_view expected) {
  return given.size() == expected.size() &&
         sodium_memcmp(given.data(), expected.data(), given.size()) == 0;
}

}  // namespace

bool is_app_page(std::string_view uri) {
  return uri.starts_with(kAppOrigin) && uri.substr(kAppOrigin.size()).starts_with('/');
}

PageMessage read_page_message(std::optional<std::string_view> message, std::string_view ipc_key,
                              std::string_view page_uri) {
  auto refused = [](std::string why) {
    return PageMessage{PageMessage::Verdict::Refused, {}, "bridge message refused: " + why};
  };
  if (!is_app_page(page_uri))
    return {};
  if (!message)
    return refused("not a text");
  const nlohmann::json envelope = nlohmann::json::parse(*message, nullptr, false);
  if (!envelope.is_object())
    return refused("not a JSON object");
  const auto text = [&](const char* field) -> const std::string* {
    auto found = envelope.find(field);
    return found != envelope.end() && found->is_string() ? found->get_ptr<const std::string*>()
                                                         : nullptr;
  };
  const std::string* origin = text("origin");
  // The origin is checked before the required fields, so a message naming another origin is
  // dropped unanswered even when other fields are missing.
  if (origin && *origin != kAppOrigin)
    return {};
  for (const char* field : {"key", "origin", "cmd", "args"})
    if (!text(field))
      return refused(std::string("no text field `") + field + "`");
  if (!same_key(*text("key"), ipc_key))
    return refused("wrong IPC key");
  return {PageMessage::Verdict::Call, PageCall{*text("cmd"), *text("args")}, {}};
}

}  // namespace uvo
