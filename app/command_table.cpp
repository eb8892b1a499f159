/*
 * Holds the fixed table of application commands and the name lookup over it. Each entry pairs a
 * name with whether it runs inline and with its body, which is wrapped by answer_when_done for
 * plain functions, by answer_when_awaited for coroutines, or given directly for bodies that answer
 * for themselves. The length bounds are computed from the table at compile time, so find_command
 * rejects names outside them before any comparison. Matching then walks the table in order,
 * comparing lengths before bytes.
 */
#include "app/command_table.h"

#include <algorithm>
#include <array>

#include "app/backup_commands.h"
#include "app/chat_commands.h"
#include "app/direct_send.h"
#include "app/file_commands.h"
#include "app/pairing_commands.h"
#include "app/peer_commands.h"
#include "app/relay_commands.h"
#include "app/seal_commands.h"

namespace uvo {

namespace {

// Only identity_backup_status runs inline; every other entry goes to the pool. The last three take
// the call directly, so an answer they never give comes from the call's destructor as the internal
// bug text.
constexpr std::array kCommands = {
    CommandEntry{"identity_backup_status", true, answer_when_done<identity_backup_status>},
    CommandEntry{"export_identity_backup", false, answer_when_awaited<export_identity_backup>},
    CommandEntry{"import_identity_backup", false, answer_when_awaited<import_identity_backup>},
    CommandEntry{"is_sealed_cmd", false, answer_when_done<is_sealed_cmd>},
    CommandEntry{"seal_vault_cmd", false, answer_when_done<seal_vault_cmd>},
    CommandEntry{"unseal_vault_cmd", false, answer_when_done<unseal_vault_cmd>},
    CommandEntry{"pairing_own_public_hex", false, answer_when_awaited<pairing_own_public_hex>},
    CommandEntry{"pairing_peers_list", false, answer_when_done<pairing_peers_list>},
    CommandEntry{"pairing_unpair", false, answer_when_done<pairing_unpair>},
    CommandEntry{"pairing_verify_peer", false, answer_when_done<pairing_verify_peer>},
    CommandEntry{"pairing_safety_number", false, answer_when_awaited<pairing_safety_number>},
    CommandEntry{"pairing_show_qr", false, answer_when_awaited<pairing_show_qr>},
    CommandEntry{"pairing_preview_invite", false, answer_when_done<pairing_preview_invite>},
    CommandEntry{"pairing_accept_invite", false, answer_when_awaited<pairing_accept_invite>},
    CommandEntry{"pairing_send_vault", false, answer_when_awaited<pairing_send_vault>},
    CommandEntry{"relay_send_to_peer", false, answer_when_awaited<relay_send_to_peer>},
    CommandEntry{"relay_fetch_inbox", false, answer_when_awaited<relay_fetch_inbox>},
    CommandEntry{"relay_ack_envelopes", false, answer_when_awaited<relay_ack_envelopes>},
    CommandEntry{"chat_send", false, answer_when_awaited<chat_send>},
    CommandEntry{"chat_fetch_relay_messages", false,
                 answer_when_awaited<chat_fetch_relay_messages>},
    CommandEntry{"chat_unread_counts", false, answer_when_done<chat_unread_counts>},
    CommandEntry{"chat_mark_read", false, answer_when_done<chat_mark_read>},
    CommandEntry{"chat_get_history", false, answer_when_done<chat_get_history>},
    CommandEntry{"pick_vault_file", false, pick_vault_file},
    CommandEntry{"save_vault_file", false, save_vault_file},
    CommandEntry{"copy_to_clipboard", false, copy_to_clipboard},
};

// A name of any other length than the table's is unknown at once.
constexpr auto kNameBounds = std::minmax_element(
    kCommands.begin(), kCommands.end(),
    [](const CommandEntry& a, const CommandEntry& b) { return a.name.size() < b.name.size(); });
constexpr std::size_t kShortestName = kNameBounds.first->name.size();
constexpr std::size_t kLongestName = kNameBounds.second->name.size();

}  // namespace

// The bounds are 9 (chat_send) and 25 (chat_fetch_relay_messages), so a name such as "ping"
// returns null without a single comparison.
const CommandEntry* find_command(std::string_view name) {
  if (name.size() < kShortestName || name.size() > kLongestName)
    return nullptr;
  for (const CommandEntry& entry : kCommands)
    if (entry.name.size() == name.size() && entry.name == name)
      return &entry;
  return nullptr;
}

}  // namespace uvo
