#include "app/app_setup.h"

#include <system_error>

#include <sodium.h>

#include "app/managed_states.h"
#include "base/base64url.h"
#include "base/quoted_text.h"
#include "base/whole_file.h"

namespace uvo {

namespace {

// A store file is refused above this size rather than read. Only this app
// writes the stores, and in use they stay far below it (a peer takes about
// 400 bytes, a chat message its envelope); a store that is refused keeps the
// app from starting, so the bound errs on the generous side.
constexpr std::size_t kMaxStoreFile = std::size_t{1} << 30;

// The whole file, nothing when it does not exist, or the system's error.
Result<std::optional<std::string>, std::error_code> read_if_present(
    const std::filesystem::path& path) {
  auto content = read_whole_file(path, kMaxStoreFile);
  if (content)
    return std::optional<std::string>(std::move(content).value());
  if (content.error() == std::errc::no_such_file_or_directory)
    return std::optional<std::string>();
  return content.failure();
}

}  // namespace

PairingResult<PeerStore> load_peer_store(const std::filesystem::path& path) {
  auto bytes = read_if_present(path);
  if (!bytes)
    return fail(PairingError::io(bytes.error()));
  if (!*bytes)
    return PeerStore::empty();
  auto store = read_peer_store(**bytes);
  if (!store)
    return fail(PairingError::internal("store decode: " + store.error()));
  if (auto schema = store->check_schema(); !schema)
    return schema.failure();
  return std::move(store).value();
}

namespace {

// No send is in flight before the app has started, so a message still
// "sending" is one whose send ended with the process: the user may send it
// again. The file keeps "sending" until its next write, which means the same.
void fail_unfinished_sends(ChatStore& store) {
  for (auto& [peer_id, messages] : store.conversations)
    for (ChatMessage& message : messages)
      if (message.direction == "outgoing" && message.status == "sending")
        message.status = "failed";
}

}  // namespace

Result<ChatStore> load_chat_store(const std::filesystem::path& path) {
  auto bytes = read_if_present(path);
  if (!bytes)
    return fail("chat store read: " + bytes.error().message());
  if (!*bytes)
    return ChatStore::empty();
  auto store = read_chat_store(**bytes);
  if (!store)
    return fail("chat store decode: " + store.error());
  if (store->schema != kChatStoreSchema)
    return fail("unsupported chat schema: " + shorten_quoted(store->schema) + " (expected " +
                std::string(kChatStoreSchema) + ")");
  fail_unfinished_sends(*store);
  return std::move(store).value();
}

bool migrate_secret_to_keychain(PeerStore& store, const std::filesystem::path& path,
                                Keychain& keychain) {
  if (!store.own_identity || store.own_identity->secret.empty())
    return false;
  auto bytes = b64url_decode(store.own_identity->secret);
  if (!bytes || bytes->size() != 32)
    return false;
  Key32 secret;
  std::copy(bytes->begin(), bytes->end(), secret.begin());
  sodium_memzero(bytes->data(), bytes->size());
  auto stored = keychain_store_secret(keychain, secret);
  sodium_memzero(secret.data(), secret.size());
  if (!stored)
    return false;
  std::string& held = store.own_identity->secret;
  sodium_memzero(held.data(), held.size());
  held.clear();
  return !store.save(path);
}

Result<void> app_setup(Host& host, Keychain& keychain) {
  (void)host.show_window();
  (void)host.focus_window();
  auto folder = host.app_data_dir();
  if (!folder)
    return fail("app_data_dir: " + folder.error());

  std::filesystem::path peers_path = *folder / "peers.json";
  auto peers = load_peer_store(peers_path);
  if (!peers)
    return fail("peer store init: " + peers.error().display());
  const bool secret_left_in_file = migrate_secret_to_keychain(*peers, peers_path, keychain);
  host.states().manage(
      std::make_shared<PeerState>(peers_path, std::move(peers).value(), secret_left_in_file));

  std::filesystem::path chat_path = *folder / "chat-messages.json";
  auto chats = load_chat_store(chat_path);
  if (!chats)
    return fail("chat store init: " + chats.error());
  host.states().manage(std::make_shared<ChatState>(chat_path, std::move(chats).value()));
  return {};
}

}  // namespace uvo
