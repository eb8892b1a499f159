// Reads one message from the page bridge. Only the app's own page, carrying
// this process's IPC key, may call: anything else is dropped unanswered.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace uvo {

// The origin of the app's own pages.
inline constexpr std::string_view kAppOrigin = "uvo://localhost";

struct PageCall {
  std::string command;
  // The arguments as the page serialised them.
  std::string args_json;
};

// True for a URI of the app's own pages: "uvo://localhost/..." only.
bool is_app_page(std::string_view uri);

// The call in `message`, or nullopt when the message is malformed, lacks the
// key, names another origin, or the web view shows a page that is not the app's.
std::optional<PageCall> accept_page_message(std::string_view message, std::string_view ipc_key,
                                            std::string_view page_uri);

}  // namespace uvo
