// The identity backup commands: the backup status, the export of identity
// and peers into a passphrase-locked envelope, and the import of one. The
// identity counts as backed up only once save_vault_file has written an
// envelope, so the export records nothing.
#pragma once

#include <memory>

#include <asio/awaitable.hpp>

#include "app/command_call.h"

namespace uvo {

Result<std::string> identity_backup_status(CommandCall& call);
asio::awaitable<Result<std::string>> export_identity_backup(std::shared_ptr<CommandCall> call);
// Ends every open invite once the device speaks with the backup's identity.
asio::awaitable<Result<std::string>> import_identity_backup(std::shared_ptr<CommandCall> call);

// The shortest passphrase that an export accepts, in UTF-8 bytes.
inline constexpr std::size_t kMinBackupPassphrase = 12;

}  // namespace uvo
