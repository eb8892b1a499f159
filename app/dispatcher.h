// The one entry of page calls into the command layer. It never blocks on a
// command's work: the command table says which few commands are answered at
// once on the calling (main) thread; every other becomes a task on the
// layer's pool.
#pragma once

#include "app/command_call.h"
#include "shell/host.h"

namespace uvo {

// True when the name is an application command and the call has been taken
// over; false, with the invocation dropped unanswered, for any other name.
bool dispatch_command(Invocation invocation, Host& host, CommandServices services);

}  // namespace uvo
