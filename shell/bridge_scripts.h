// The shell's own scripts, injected at document start into the app's pages:
// the IPC channel, the global object `window.__UVO__` with `core.invoke`,
// event delivery, the clipboard and dialog plug-ins' page APIs, and a last
// script that seals the global object against replacement.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace uvo {

// Name of the script message handler that carries page calls.
inline constexpr std::string_view kBridgeChannel = "uvoBridge";
// The page-side function through which the shell delivers events.
inline constexpr std::string_view kEventEntry = "__UVO_EMIT__";

// Fills the templates with the operating system's name, the channel and the
// IPC key, in injection order; fails when a template cannot be filled.
Result<std::vector<std::string>> fill_bridge_scripts(std::string_view os_name,
                                                     std::string_view channel,
                                                     std::string_view ipc_key);

// The script that hands one event to the page; both texts go in as JSON.
Result<std::string> event_script(std::string_view event, std::string_view payload_json);

}  // namespace uvo
