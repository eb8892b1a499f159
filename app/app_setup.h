// The start-up step: brings the window forward, loads both store files from
// the data directory and registers them as the managed states. A store file
// that is present but unreadable, unparsable or of another schema ends
// start-up with its text and is never overwritten or replaced.
//
// Threads: runs once on the main thread, before any command.
#pragma once

#include <filesystem>

#include "base/result.h"
#include "pairing/chat_store.h"
#include "pairing/keychain.h"
#include "pairing/peer_store.h"
#include "shell/host.h"

namespace uvo {

Result<void> app_setup(Host& host, Keychain& keychain);

// Reads peers.json: an empty store when the file does not exist.
PairingResult<PeerStore> load_peer_store(const std::filesystem::path& path);
// Reads chat-messages.json: an empty store when the file does not exist. An
// outgoing message still "sending" reads as "failed".
Result<ChatStore> load_chat_store(const std::filesystem::path& path);

// Moves a secret still held in an older peers.json into the keychain and
// rewrites the file without it. A keychain that refuses leaves things for the
// next start; true when the store no longer holds the secret but the file
// does, its write having failed.
bool migrate_secret_to_keychain(PeerStore& store, const std::filesystem::path& path,
                                Keychain& keychain);

}  // namespace uvo
