// The identity backup commands: the backup status, the export of identity
// and peers into a passphrase-locked envelope, and the import of one. The
// identity counts as backed up only once save_vault_file has written an
// envelope, so the export records nothing.
#pragma once

#include "app/command_call.h"

namespace uvo {

Result<std::string> identity_backup_status(CommandCall& call);
Result<std::string> export_identity_backup(CommandCall& call);
Result<std::string> import_identity_backup(CommandCall& call);

// The shortest passphrase that an export accepts, in UTF-8 bytes.
inline constexpr std::size_t kMinBackupPassphrase = 12;

}  // namespace uvo
