/*
 * Brings the application up: it shows and focuses the window, finds the data folder, loads the
 * peer store and the chat store from fixed file names in it, and registers each with the host as
 * shared state. read_if_present turns a missing file into an empty optional, so a first launch
 * gets empty stores and writes nothing. The peer store has its secret moved to the keychain before
 * it is registered, and only then is the chat store read, so a chat failure ends start-up with the
 * peer state already managed.
 */
#include "app_setup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <sodium.h>

#include "managed_states.h"

namespace uvo {

namespace {

// The whole file, nothing when it does not exist, or the system's error.
Result<std::optional<std::string>, std::error_code> read_if_present(
    const std::filesystem::path& path) {
  // O_CLOEXEC keeps the descriptor out of any child process started while the file is open.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Only a missing file counts as absent; every other open failure, such as a denied permission,
    // is returned as an error.
    if (errno == ENOENT)
      return std::optional<std::string>();
    return fail(std::error_code(errno, std::system_category()));
  }
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is retried rather than treated as a failure.
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0) {
      // errno is captured before close, which may overwrite it.
      std::error_code error(errno, std::system_category());
      ::close(fd);
      return fail(error);
    }
    if (got == 0)
      break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  // An existing empty file gives a present but empty string, which is distinct from a missing
  // file.
  return std::optional<std::string>(std::move(content));
}

}  // namespace

// A read failure becomes an io error, a decode failure becomes an internal error prefixed "store
// decode: ", and a schema the store rejects is passed on as check_schema's own failure.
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

// Follows the same steps as load_peer_store with plain string errors, but the schema is compared
// here against kChatStoreSchema.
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
    return fail("unsupported chat schema: " + store->schema + " (expected " +
                std::string(kChatStoreSchema) + ")");
  return std::move(store).value();
}

void migrate_secret_to_keychain(PeerStore& store, const std::filesystem::path& path,
                                Keychain& keychain) {
  // Without an identity or with an empty secret, nothing is moved, and no keychain call or write
  // is made.
  if (!store.own_identity || store.own_identity->secret.empty())
    return;
  auto bytes = b64url_decode(store.own_identity->secret);
  // A secret that does not decode to exactly 32 bytes stays in the store untouched.
  if (!bytes || bytes->size() != 32)
    return;
  Key32 secret;
  std::copy(bytes->begin(), bytes->end(), secret.begin());
  // Each temporary copy is zeroed as soon as it has been passed on: the decoded bytes before the
  // keychain call, the array right after it.
  sodium_memzero(bytes->data(), bytes->size());
  auto stored = keychain_store_secret(keychain, secret);
  sodium_memzero(secret.data(), secret.size());
  if (!stored)
    return;
  // Only once the keychain holds the secret is it wiped from the store and the store saved. The
  // save's result is dropped, so a failed write does not stop start-up.
  std::string& held = store.own_identity->secret;
  // The string is wiped in place first, since clear alone leaves the old bytes in its buffer.
  sodium_memzero(held.data(), held.size());
  held.clear();
  (void)store.save(path);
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
  // The secret is migrated before the state is built, so the registered store no longer holds a
  // secret the keychain accepted.
  migrate_secret_to_keychain(*peers, peers_path, keychain);
  host.states().manage(std::make_shared<PeerState>(peers_path, std::move(peers).value()));

  std::filesystem::path chat_path = *folder / "chat-messages.json";
  auto chats = load_chat_store(chat_path);
  if (!chats)
    return fail("chat store init: " + chats.error());
  host.states().manage(std::make_shared<ChatState>(chat_path, std::move(chats).value()));
  return {};
}

}  // namespace uvo
