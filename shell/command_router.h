// Hands one accepted page call to its receiver: a shell or plug-in command
// goes through the access control, an application command to the installed
// handler. Runs on the main thread.
#pragma once

#include <memory>

#include "shell/access_control.h"
#include "shell/host.h"
#include "shell/page_call.h"

namespace uvo {

void route_page_call(PageCall call, std::shared_ptr<Reply> reply, const AccessControl& access,
                     const CommandHandler& handler, Host& host);

}  // namespace uvo
