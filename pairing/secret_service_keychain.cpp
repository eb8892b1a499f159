#include "pairing/secret_service_keychain.h"

#include <libsecret/secret.h>

#include <string>
#include <utility>

#include "generated/build_settings.h"

namespace uvo {
namespace {

// Items are matched by the two attributes alone, not by the schema name, so
// any tool that sets the same attributes finds the same item.
const SecretSchema* identity_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    static const std::string name = std::string(build::kAppIdentifier) + ".identity";
    s.name = name.c_str();
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// The item's attributes, for the service's calls.
class Attributes {
 public:
  explicit Attributes(KeychainItem item) : table_(g_hash_table_new(g_str_hash, g_str_equal)) {
    g_hash_table_insert(table_, const_cast<char*>("service"), const_cast<char*>(kKeychainService));
    g_hash_table_insert(table_, const_cast<char*>("account"),
                        const_cast<char*>(keychain_account(item)));
  }
  ~Attributes() { g_hash_table_unref(table_); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  GHashTable* get() const { return table_; }

 private:
  GHashTable* table_;
};

std::string take_message(GError* error) {
  std::string text =
      error != nullptr && error->message != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

// Whether the call failed because the service it reached is gone: the bus
// name's owner or the session it opened no longer exists. A refusal, a
// dismissed prompt or a cancelled wait is not retried, so the user is never
// asked twice.
bool went_stale(const GError* error) {
  if (error == nullptr)
    return false;
  if (error->domain == G_DBUS_ERROR) {
    switch (error->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_UNKNOWN_OBJECT:
      case G_DBUS_ERROR_UNKNOWN_METHOD:
        return true;
      default:
        return false;
    }
  }
  // An error of the service that libsecret has no name for, among them the
  // one for a session that no longer exists.
  return error->domain == G_IO_ERROR &&
         (error->code == G_IO_ERROR_CLOSED || error->code == G_IO_ERROR_DBUS_ERROR);
}

}  // namespace

// A reference to the open service, held for one call.
class SecretServiceKeychain::Service {
 public:
  explicit Service(SecretService* service) : service_(service) { g_object_ref(service_); }
  Service(Service&& other) noexcept : service_(std::exchange(other.service_, nullptr)) {}
  ~Service() {
    if (service_ != nullptr)
      g_object_unref(service_);
  }
  SecretService* get() const { return service_; }

 private:
  SecretService* service_;
};

SecretServiceKeychain::SecretServiceKeychain() : cancellable_(g_cancellable_new()) {}

SecretServiceKeychain::~SecretServiceKeychain() {
  if (service_ != nullptr)
    g_object_unref(service_);
  g_object_unref(cancellable_);
}

void SecretServiceKeychain::cancel_waits() {
  g_cancellable_cancel(cancellable_);
}

Result<SecretServiceKeychain::Service> SecretServiceKeychain::service(SecretService* stale) {
  std::lock_guard changing(service_change_);
  // Another thread may have opened a fresh one meanwhile.
  if (service_ != nullptr && service_ == stale)
    g_clear_object(&service_);
  if (service_ == nullptr) {
    GError* error = nullptr;
    service_ = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION,
                                        cancellable_, &error);
    if (service_ == nullptr)
      return fail(take_message(error));
  }
  return Service(service_);
}

template <class Attempt>
Result<void> SecretServiceKeychain::on_service(Attempt attempt) {
  SecretService* stale = nullptr;
  for (int tries = 0;; ++tries) {
    auto open = service(stale);
    if (!open)
      return open.failure();
    GError* error = nullptr;
    if (attempt(open->get(), &error))
      return {};
    if (tries > 0 || !went_stale(error))
      return fail(take_message(error));
    g_clear_error(&error);
    stale = open->get();
  }
}

Result<std::optional<Bytes>> SecretServiceKeychain::load_item(KeychainItem item, KeychainDeadline) {
  Attributes attributes(item);
  SecretValue* value = nullptr;
  auto looked_up = on_service([&](SecretService* service, GError** error) {
    value = secret_service_lookup_sync(service, identity_schema(), attributes.get(), cancellable_,
                                       error);
    return *error == nullptr;
  });
  if (!looked_up)
    return looked_up.failure();
  // No matching item is not an error for libsecret: that is "absent".
  if (value == nullptr)
    return std::optional<Bytes>();
  gsize length = 0;
  const auto* data = reinterpret_cast<const std::uint8_t*>(secret_value_get(value, &length));
  Bytes bytes(data, data + length);
  secret_value_unref(value);
  return std::optional<Bytes>(std::move(bytes));
}

// The secret travels as a binary secret value: the 32 raw bytes with the
// content type "application/octet-stream", no text encoding. libsecret's
// store asks the service to replace an item with equal attributes in the same
// call, so the old secret is never deleted first.
Result<void> SecretServiceKeychain::store_item(KeychainItem item, const Key32& secret,
                                               KeychainDeadline) {
  Attributes attributes(item);
  SecretValue* value =
      secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                       static_cast<gssize>(secret.size()), "application/octet-stream");
  auto stored = on_service([&](SecretService* service, GError** error) {
    return secret_service_store_sync(service, identity_schema(), attributes.get(),
                                     SECRET_COLLECTION_DEFAULT,
                                     item == KeychainItem::Identity ? "UVO device identity"
                                                                    : "UVO device identity (kept)",
                                     value, cancellable_, error) &&
           *error == nullptr;
  });
  secret_value_unref(value);
  return stored;
}

Result<void> SecretServiceKeychain::remove_item(KeychainItem item, KeychainDeadline) {
  Attributes attributes(item);
  return on_service([&](SecretService* service, GError** error) {
    secret_service_clear_sync(service, identity_schema(), attributes.get(), cancellable_, error);
    return *error == nullptr;
  });
}

}  // namespace uvo
