// is_sealed_cmd, seal_vault_cmd and unseal_vault_cmd: the sealed vault
// through the command bridge. They take no state and write no file.
#pragma once

#include "app/command_call.h"

namespace uvo {

Result<std::string> is_sealed_cmd(CommandCall& call);
Result<std::string> seal_vault_cmd(CommandCall& call);
Result<std::string> unseal_vault_cmd(CommandCall& call);

}  // namespace uvo
