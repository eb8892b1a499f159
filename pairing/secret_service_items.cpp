/*
 * Keeps the device identity's 32-byte secret in a keyring reached over the Secret Service D-Bus
 * interface. Every call goes through the shared session with the same deadline. load and remove
 * first search by service and account, and unlock locked matches when prompts are allowed. store
 * creates the item through the default alias, replacing any item with the same attributes. If that
 * fails, it falls back to the default collection by name and makes it if there is none. Any prompt
 * the keyring returns is shown and waited on, or refused outright when prompts are withheld.
 */
#include "pairing/secret_service_items.h"

#include <sodium.h>

#include <utility>

#include "generated/build_settings.h"

namespace uvo {
namespace {

constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";
constexpr const char* kCollectionInterface = "org.freedesktop.Secret.Collection";
constexpr const char* kItemInterface = "org.freedesktop.Secret.Item";
constexpr const char* kDefaultAlias = "/org/freedesktop/secrets/aliases/default";
// The object path "/" is how replies say there is no object or no prompt.
constexpr const char* kNoObject = "/";
// The error that create_unlocking answers by unlocking the collection and trying once more.
constexpr const char* kIsLocked = "org.freedesktop.Secret.Error.IsLocked";
// The secret travels as a binary secret value: the 32 raw bytes, no text
// encoding.
constexpr const char* kContentType = "application/octet-stream";

// The errors of a keyring that has no object at the path called.
bool names_no_object(const std::string& error) {
  // Any of these three sends store on to the default collection by name. Any other error is
  // returned as it is.
  return error == "org.freedesktop.Secret.Error.NoSuchObject" ||
         error == "org.freedesktop.DBus.Error.UnknownObject" ||
         error == "org.freedesktop.DBus.Error.UnknownMethod";
}

const std::string& schema_name() {
  // Built once, so the pointer from c_str() stays valid for every later call to item_attributes.
  static const std::string name = std::string(build::kAppIdentifier) + ".identity";
  return name;
}

const char* item_label(KeychainItem item) {
  return item == KeychainItem::Identity ? "UVO device identity" : "UVO device identity (kept)";
}

// Searches match service and account alone; a new item also carries the
// schema's name.
GVariant* item_attributes(KeychainItem item, bool with_schema) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&builder, "{ss}", "service", kKeychainService);
  g_variant_builder_add(&builder, "{ss}", "account", keychain_account(item));
  if (with_schema)
    g_variant_builder_add(&builder, "{ss}", "xdg:schema", schema_name().c_str());
  // A floating reference, which the enclosing g_variant_new or builder call takes over.
  return g_variant_builder_end(&builder);
}

GVariant* path_array(const std::vector<std::string>& paths) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("ao"));
  for (const std::string& path : paths)
    g_variant_builder_add(&builder, "o", path.c_str());
  return g_variant_builder_end(&builder);
}

// With "&o" the paths are borrowed from the array, so each one is copied into a string.
std::vector<std::string> paths_in(GVariant* array) {
  std::vector<std::string> paths;
  GVariantIter iter;
  g_variant_iter_init(&iter, array);
  const gchar* path = nullptr;
  while (g_variant_iter_next(&iter, "&o", &path))
    paths.emplace_back(path);
  return paths;
}

std::string path_at(GVariant* tuple, gsize index) {
  const gchar* path = nullptr;
  g_variant_get_child(tuple, index, "&o", &path);
  // Borrowed with "&o" and copied into the returned string.
  return path;
}

OwnedVariant child(GVariant* tuple, gsize index) {
  // g_variant_get_child_value returns a new reference, which goes into the returned OwnedVariant.
  return OwnedVariant(g_variant_get_child_value(tuple, index));
}

}  // namespace

// Unlocked matches win, and only the first match in each list is read. A locked item is unlocked
// before it is read. No match at all gives an empty optional, not a failure.
SessionResult<std::optional<Bytes>> SecretServiceItems::load(KeychainItem item) {
  auto found = search(item);
  if (!found)
    return found.failure();
  if (!found->unlocked.empty())
    return secret_of(found->unlocked.front());
  if (found->locked.empty())
    return std::optional<Bytes>();
  const std::string path = found->locked.front();
  auto unlocked = unlock({path});
  if (!unlocked)
    return unlocked.failure();
  return secret_of(path);
}

// In the default collection as libsecret has always stored: through its
// alias, so that the common case is the one call that creates the item. A
// keyring that has no such collection yet, or no alias paths, is asked for it
// by name, and it is made when there is none.
SessionResult<Unit> SecretServiceItems::store(KeychainItem item, const Key32& secret) {
  // The first try goes to the alias. Success, and any failure other than a missing object, is
  // returned directly.
  auto created = create_unlocking(kDefaultAlias, item, secret);
  if (created || !names_no_object(created.error().name))
    return created;
  // Reads the default alias, and makes the collection if the alias names none.
  auto collection = default_collection();
  if (!collection)
    return collection.failure();
  return create_unlocking(*collection, item, secret);
}

SessionResult<Unit> SecretServiceItems::remove(KeychainItem item) {
  auto found = search(item);
  if (!found)
    return found.failure();
  // All locked matches are unlocked in one call before any delete, so a refused unlock deletes
  // nothing.
  if (!found->locked.empty()) {
    auto unlocked = unlock(found->locked);
    if (!unlocked)
      return unlocked.failure();
  }
  std::vector<std::string> paths = found->unlocked;
  paths.insert(paths.end(), found->locked.begin(), found->locked.end());
  // The first failed delete stops the loop and leaves the remaining items in place.
  for (const std::string& path : paths) {
    auto deleted = delete_item(path);
    if (!deleted)
      return deleted.failure();
  }
  return Unit{};
}

SessionResult<SecretServiceItems::Found> SecretServiceItems::search(KeychainItem item) {
  // SearchItems replies with two arrays: unlocked paths first, then locked ones.
  auto reply = call(kServicePath, kServiceInterface, "SearchItems",
                    g_variant_new("(@a{ss})", item_attributes(item, false)), "(aoao)");
  if (!reply)
    return reply.failure();
  return Found{paths_in(child(reply->get(), 0).get()), paths_in(child(reply->get(), 1).get())};
}

// Unlocking is where a keyring asks for its password, so without prompts it
// is not even asked: a prompt object that nobody shows would stay behind in
// the keyring until this process goes.
SessionResult<Unit> SecretServiceItems::unlock(const std::vector<std::string>& paths) {
  if (prompts_ == Prompts::Withheld)
    return final_failure(std::string(kKeyringLockedText));
  auto reply = call(kServicePath, kServiceInterface, "Unlock",
                    g_variant_new("(@ao)", path_array(paths)), "(aoo)");
  if (!reply)
    return reply.failure();
  // The reply's second member is a prompt path or "/". After a prompt, its result of type ao lists
  // what was unlocked. Without a prompt, the reply's first member does.
  auto prompted = prompt_if_any(path_at(reply->get(), 1), "ao");
  if (!prompted)
    return prompted.failure();
  OwnedVariant unlocked = *prompted ? std::move(**prompted) : child(reply->get(), 0);
  // Nothing unlocked counts as a failure, even when no call returned an error.
  if (g_variant_n_children(unlocked.get()) == 0)
    return final_failure("the keyring stayed locked");
  return Unit{};
}

SessionResult<std::optional<Bytes>> SecretServiceItems::secret_of(const std::string& path) {
  auto reply =
      call(kServicePath, kServiceInterface, "GetSecrets",
           g_variant_new("(@aoo)", path_array({path}), session_.session_path()), "(a{o(oayays)})");
  if (!reply)
    return reply.failure();
  // The reply maps item paths to secrets, and only the entry for this path is used.
  OwnedVariant secret(g_variant_lookup_value(child(reply->get(), 0).get(), path.c_str(),
                                             G_VARIANT_TYPE("(oayays)")));
  if (!secret)
    return final_failure("the keyring gave no secret for its item");
  auto bytes = session_.decode(secret.get());
  if (!bytes)
    return final_failure("the keyring's secret could not be decoded");
  return std::optional<Bytes>(std::move(*bytes));
}

SessionResult<Unit> SecretServiceItems::create_unlocking(const std::string& collection,
                                                         KeychainItem item, const Key32& secret) {
  auto created = create_item(collection, item, secret);
  // Only IsLocked gets a second try. Success and other errors pass straight through.
  if (created || created.error().name != kIsLocked)
    return created;
  // When called with the alias, the collection behind it is found or made, unlocked, and then used
  // directly for the second CreateItem.
  auto locked =
      collection == kDefaultAlias ? default_collection() : SessionResult<std::string>(collection);
  if (!locked)
    return locked.failure();
  auto unlocked = unlock({*locked});
  if (!unlocked)
    return unlocked.failure();
  return create_item(*locked, item, secret);
}

// Replaces the item with equal attributes in the same call, so the old
// secret is never deleted first.
SessionResult<Unit> SecretServiceItems::create_item(const std::string& collection,
                                                    KeychainItem item, const Key32& secret) {
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Label",
                        g_variant_new_string(item_label(item)));
  g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Attributes",
                        item_attributes(item, true));
  // Copied into a Bytes for the session's encoder and zeroed right after.
  Bytes bytes(secret.begin(), secret.end());
  OwnedVariant encoded = session_.encode(bytes, kContentType);
  sodium_memzero(bytes.data(), bytes.size());
  auto reply = call(collection.c_str(), kCollectionInterface, "CreateItem",
                    g_variant_new("(a{sv}@(oayays)b)", &properties, encoded.get(), TRUE), "(oo)");
  if (!reply)
    return reply.failure();
  auto created = created_path(reply->get());
  if (!created)
    return created.failure();
  // A created path of "/" means nothing was stored, so it counts as a failure.
  if (*created == kNoObject)
    return final_failure("the keyring stored no item");
  return Unit{};
}

SessionResult<Unit> SecretServiceItems::delete_item(const std::string& path) {
  auto reply = call(path.c_str(), kItemInterface, "Delete", g_variant_new("()"), "(o)");
  if (!reply)
    return reply.failure();
  // A deletion's prompt carries no result worth reading.
  auto prompted = prompt_if_any(path_at(reply->get(), 0), nullptr);
  if (!prompted)
    return prompted.failure();
  return Unit{};
}

SessionResult<std::string> SecretServiceItems::default_collection() {
  auto alias =
      call(kServicePath, kServiceInterface, "ReadAlias", g_variant_new("(s)", "default"), "(o)");
  if (!alias)
    return alias.failure();
  // ReadAlias replies "/" when no collection holds the alias.
  std::string collection = path_at(alias->get(), 0);
  if (collection != kNoObject)
    return collection;
  return make_default_collection();
}

SessionResult<std::string> SecretServiceItems::make_default_collection() {
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label",
                        g_variant_new_string("Default keyring"));
  // Asks for a new collection under the alias "default". Its path comes back either directly or as
  // a prompt's result.
  auto reply = call(kServicePath, kServiceInterface, "CreateCollection",
                    g_variant_new("(a{sv}s)", &properties, "default"), "(oo)");
  if (!reply)
    return reply.failure();
  auto made = created_path(reply->get());
  // A failure from created_path passes through unchanged; only a "/" path gets this message.
  if (made && *made == kNoObject)
    return final_failure("the keyring made no default collection");
  return made;
}

SessionResult<OwnedVariant> SecretServiceItems::call(const char* path, const char* interface,
                                                     const char* method, GVariant* arguments,
                                                     const char* reply_type) {
  // Every call passes the same deadline_ and checks the reply against reply_type.
  return session_.call(path, interface, method, arguments, G_VARIANT_TYPE(reply_type), deadline_);
}

// Serves CreateItem and CreateCollection, whose replies are (created path, prompt path). The path
// is the first member when no prompt is needed, and otherwise the prompt's result.
SessionResult<std::string> SecretServiceItems::created_path(GVariant* reply) {
  auto prompted = prompt_if_any(path_at(reply, 1), "o");
  if (!prompted)
    return prompted.failure();
  if (!*prompted)
    return path_at(reply, 0);
  // The prompt's result has type o, so it is read as a string.
  return std::string(g_variant_get_string(prompted->value().get(), nullptr));
}

SessionResult<std::optional<OwnedVariant>> SecretServiceItems::prompt_if_any(
    const std::string& path, const char* result_type) {
  // No prompt is needed, so this returns an empty optional rather than a failure.
  if (path == kNoObject)
    return std::optional<OwnedVariant>();
  // With prompts withheld, this fails with the locked text before any prompt is shown.
  if (prompts_ == Prompts::Withheld)
    return final_failure(std::string(kKeyringLockedText));
  auto result =
      session_.prompt(path, result_type != nullptr ? G_VARIANT_TYPE(result_type) : nullptr,
                      prompt_wait_, deadline_);
  if (!result)
    return result.failure();
  return std::optional<OwnedVariant>(std::move(*result));
}

}  // namespace uvo
