// One session with the Secret Service: the connection that libsecret opened
// to it, the transfer session that encrypts secrets on the bus, and the
// unique name of the service that opened it. Calls go to the service's well
// known name, each ending by the deadline given; a prompt is run here too.
//
// A failure says whether the session is provably gone (the connection closed,
// the name has no owner, or another service now owns it): only then is the
// same work worth one more try on a fresh session. A timeout, a refusal of
// any name, a cancellation and every end of a prompt once Prompt() was
// accepted are final.
//
// Used by one thread at a time, with the same GMainContext pushed as the
// thread's default for the session's whole life: libsecret and the prompts
// deliver their signals there. Internal to the Secret Service keychain.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/result.h"
#include "pairing/keychain.h"

struct _SecretService;

namespace uvo {

struct SessionFailure {
  std::string text;
  bool gone = false;  // the session's service or connection no longer exists
  std::string name;   // the D-Bus error's name, when the service refused
  // The keyring was asked and gave no answer (a timeout, a cancellation, a
  // prompt left open): what was asked may still be carried out.
  bool unanswered = false;
};
template <class T>
using SessionResult = Result<T, SessionFailure>;

// A failure that is final: the service answered, but not as it should.
inline Failure<SessionFailure> final_failure(std::string text) {
  return fail(SessionFailure{std::move(text), false, {}});
}

struct VariantUnref {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using OwnedVariant = std::unique_ptr<GVariant, VariantUnref>;

class SecretServiceSession {
 public:
  // Opens the service and a transfer session; `cancellable` also ends every
  // later call and prompt of the session.
  static Result<std::unique_ptr<SecretServiceSession>> open(GCancellable* cancellable,
                                                            KeychainDeadline deadline);
  ~SecretServiceSession();
  SecretServiceSession(const SecretServiceSession&) = delete;
  SecretServiceSession& operator=(const SecretServiceSession&) = delete;

  // Calls `method` with `arguments` (a floating tuple, as g_variant_new makes
  // it) and answers the reply's body, which must be of `reply_type`.
  SessionResult<OwnedVariant> call(const char* path, const char* interface, const char* method,
                                   GVariant* arguments, const GVariantType* reply_type,
                                   KeychainDeadline deadline);
  // Runs the prompt at `path` and answers its result, which must be of
  // `result_type` (any type when null). Only Prompt() itself is bound by the
  // deadline; the wait for the user's answer that follows lasts until the
  // prompt completes, the service goes away, the session is cancelled or
  // `wait` has passed, and moves the deadline on by its length: the time the
  // user takes is no time the keychain stalled. A prompt that the wait gives
  // up on is never dismissed, only no longer listened to: gnome-keyring 42
  // aborts when an unlock prompt that its user has not answered is
  // dismissed, and every application loses its keyring with it. The prompt
  // stays open for the user, and a later answer does no harm.
  SessionResult<OwnedVariant> prompt(const std::string& path, const GVariantType* result_type,
                                     std::chrono::milliseconds wait, KeychainDeadline& deadline);

  // The session's path, and a secret encoded for it or decoded from it.
  const char* session_path() const;
  OwnedVariant encode(const Bytes& secret, const char* content_type) const;
  std::optional<Bytes> decode(GVariant* secret) const;

 private:
  SecretServiceSession(_SecretService* service, GCancellable* cancellable, std::string owner);
  SessionFailure classify(GError* error, const char* sender, KeychainDeadline deadline);
  bool owner_changed(KeychainDeadline deadline);

  _SecretService* service_;  // owned
  GDBusConnection* connection_;
  GCancellable* cancellable_;  // owned reference
  std::string owner_;          // the unique name that holds this session
};

}  // namespace uvo
