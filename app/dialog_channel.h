// A one-shot channel from a file dialog's callback back to the command that
// asked: the answer arrives once, and a dialog that goes away without
// answering (its callback destroyed uncalled) closes the channel, which the
// receiver hears as the error "channel closed". Nothing blocks while waiting.
#pragma once

#include <functional>
#include <optional>

#include "base/result.h"
#include "shell/host.h"

namespace uvo {

using DialogReceiver = std::function<void(Result<std::optional<DialogAnswer>>)>;

// The callback to hand to the dialog; `receive` runs exactly once, on the
// thread that answers or drops the callback.
DialogCallback dialog_channel(DialogReceiver receive);

}  // namespace uvo
