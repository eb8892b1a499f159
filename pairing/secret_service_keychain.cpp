#include "pairing/secret_service_keychain.h"

#include <libsecret/secret.h>

#include <string>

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

std::string take_message(GError* error) {
  std::string text =
      error != nullptr && error->message != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

}  // namespace

SecretServiceKeychain::SecretServiceKeychain() : cancellable_(g_cancellable_new()) {}

SecretServiceKeychain::~SecretServiceKeychain() {
  g_object_unref(cancellable_);
}

void SecretServiceKeychain::cancel_waits() {
  g_cancellable_cancel(cancellable_);
}

Result<std::optional<Bytes>> SecretServiceKeychain::load_item() {
  GError* error = nullptr;
  SecretValue* value =
      secret_password_lookup_binary_sync(identity_schema(), cancellable_, &error, "service",
                                         kKeychainService, "account", kKeychainAccount, nullptr);
  if (error != nullptr)
    return fail(take_message(error));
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
Result<void> SecretServiceKeychain::store_item(const Key32& secret) {
  SecretValue* value =
      secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                       static_cast<gssize>(secret.size()), "application/octet-stream");
  GError* error = nullptr;
  gboolean stored = secret_password_store_binary_sync(
      identity_schema(), SECRET_COLLECTION_DEFAULT, "UVO device identity", value, cancellable_,
      &error, "service", kKeychainService, "account", kKeychainAccount, nullptr);
  secret_value_unref(value);
  if (!stored || error != nullptr)
    return fail(take_message(error));
  return {};
}

}  // namespace uvo
