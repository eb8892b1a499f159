// Reads one message from the page bridge. Only the app's own page, carrying
// this process's IPC key, may call. Any other message from the app's page is
// answered with an error, so that the page's promise settles; a message from
// any other origin is dropped unanswered.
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

// What becomes of one message.
struct PageMessage {
  enum class Verdict {
    Call,     // serve `call`
    Refused,  // from the app's page but not a call: answer with `error`
    Foreign,  // from another origin: no answer
  };
  Verdict verdict = Verdict::Foreign;
  PageCall call;
  std::string error;
};

// The verdict on `message` (nullopt: the message was not a text) while the
// web view shows `page_uri`. The view showing another page, or a message
// naming another origin, makes it foreign.
PageMessage read_page_message(std::optional<std::string_view> message, std::string_view ipc_key,
                              std::string_view page_uri);

}  // namespace uvo
