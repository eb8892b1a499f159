/*
 * Reads the four arguments of a vault send from a command call, in order, and returns the first
 * failure unchanged so that later arguments are not read.
 */
#include "app/vault_send_args.h"

namespace uvo {

Result<VaultSendArgs> read_vault_send_args(CommandCall& call) {
  auto args = call.args();
  if (!args)
    return args.failure();
  auto peer_id = (*args)->text("peerId");
  if (!peer_id)
    return peer_id.failure();
  auto vault = (*args)->bytes("vaultBytes");
  if (!vault)
    return vault.failure();
  auto filename = (*args)->text("filename");
  if (!filename)
    return filename.failure();
  // Only a failure from the reader stops here; an absent note still gives a value.
  auto note = (*args)->optional_text("note");
  if (!note)
    return note.failure();
  return VaultSendArgs{std::move(*peer_id), std::move(*vault), std::move(*filename),
                       std::move(*note)};
}

}  // namespace uvo
