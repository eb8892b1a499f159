// The two managed states: the peer store and the chat store, each behind its
// own lock, with the file it is written to. app_setup makes them once; the
// shell's registry owns them for the rest of the run. The in-memory store is
// the authority; every change is written to `path` whole.
#pragma once

#include <filesystem>
#include <mutex>

#include "base/poisonable.h"
#include "pairing/chat_store.h"
#include "pairing/message_id.h"
#include "pairing/peer_store.h"

namespace uvo {

struct PeerState {
  PeerState(std::filesystem::path file, PeerStore initial, bool file_behind = false)
      : path(std::move(file)), store(std::move(initial)), file_behind_store(file_behind) {}

  const std::filesystem::path path;
  Poisonable<PeerStore> store;
  // The file still holds what the store no longer does (the identity secret
  // that start-up moved into the keychain, when its write failed): the next
  // chance to write it is taken, even by a command that changes nothing.
  // Read and changed under the store's lock only.
  bool file_behind_store;
};

struct ChatState {
  ChatState(std::filesystem::path file, ChatStore initial)
      : path(std::move(file)), store(std::move(initial)) {}

  const std::filesystem::path path;
  Poisonable<ChatStore> store;
  // The ids of messages made here: sent ones, and received ones that came
  // without an id.
  MessageIdSource message_ids;
};

}  // namespace uvo
