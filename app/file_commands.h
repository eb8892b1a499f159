// The vault file and clipboard commands: pick_vault_file reads the file
// chosen in the open dialog, save_vault_file writes a text where the save
// dialog says, copy_to_clipboard sets the clipboard. Each waits for its
// dialog without holding a worker: the dialog's answer posts the rest of the
// command back onto the pool.
#pragma once

#include <memory>

#include "app/command_call.h"

namespace uvo {

void pick_vault_file(std::shared_ptr<CommandCall> call);
void save_vault_file(std::shared_ptr<CommandCall> call);
void copy_to_clipboard(std::shared_ptr<CommandCall> call);

// The error of pick_vault_file when the dialog answers with something that is
// not a local file.
inline constexpr const char* kPickAdvice =
    "On Android, use the paste box in the 'Open a vault' tab instead of the file picker. Copy the "
    "vault JSON from your email/messenger and paste it into the text area.";

}  // namespace uvo
