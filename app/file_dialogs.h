// What the vault file commands ask of the shell's file dialogs: the dialog
// settings, the save dialog's start folder, and the turning of a dialog's
// answer into a local path.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"
#include "shell/host.h"

namespace uvo {

// The open dialog: "Open a vault", filter "Vault" with json, vault and txt.
FileDialogRequest open_vault_request();

// The save dialog for a suggested name: a name ending in ".txt" (in any
// case, at least four characters long) is a recovery sheet, any other a vault.
FileDialogRequest save_vault_request(const std::string& filename,
                                     std::optional<std::filesystem::path> start_folder);

// The home folder's "Downloads" when it is a folder, else the home folder;
// nothing without a home. `home` is $HOME, `userprofile` $USERPROFILE.
std::optional<std::filesystem::path> save_start_folder(std::optional<std::string> home,
                                                       std::optional<std::string> userprofile);
// The same from this process's environment.
std::optional<std::filesystem::path> save_start_folder_from_environment();

// A path answer unchanged; a file URL with an empty or "localhost" host as
// its decoded path; any other URL, and a path holding a NUL byte, fails with
// the conversion's text.
Result<std::filesystem::path> answer_to_local_path(const DialogAnswer& answer);

}  // namespace uvo
