#include "pairing/secret_service_session.h"

#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <algorithm>
#include <climits>
#include <utility>

namespace uvo {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kBus = "org.freedesktop.DBus";
constexpr const char* kPromptInterface = "org.freedesktop.Secret.Prompt";
// GLib's own texts, for the waits that end here rather than in GLib.
constexpr const char* kCancelledText = "Operation was cancelled";
constexpr const char* kTimeoutText = "Timeout was reached";

// A call is given what is left of its deadline, but never so little that
// it cannot even be sent.
constexpr std::chrono::milliseconds kShortestCall{10};

int call_timeout_ms(KeychainDeadline deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(
      std::max(left, kShortestCall).count(), 0, INT_MAX));
}

// The error's own text, without the "GDBus.Error:name: " that GDBus puts
// before a remote one (the error's name when it carries no text), and that
// name.
SessionFailure take_failure(GError* error) {
  gchar* remote_name = g_dbus_error_get_remote_error(error);
  std::string name = remote_name != nullptr ? remote_name : "";
  g_free(remote_name);
  g_dbus_error_strip_remote_error(error);
  std::string text = error->message != nullptr ? error->message : "";
  if (text.empty())
    text = name.empty() ? "unknown error" : name;
  g_error_free(error);
  return SessionFailure{std::move(text), false, std::move(name)};
}

std::string take_text(GError* error) {
  return take_failure(error).text;
}

std::string type_text(const GVariantType* type) {
  return std::string(g_variant_type_peek_string(type), g_variant_type_get_string_length(type));
}

gboolean set_flag(gpointer flag) {
  *static_cast<bool*>(flag) = true;
  return G_SOURCE_REMOVE;
}

void wake_context(GCancellable*, gpointer context) {
  g_main_context_wakeup(static_cast<GMainContext*>(context));
}

enum class WaitEnd { Done, TimedOut, Cancelled };

// Runs the thread's default context until `done` is set, `until` has come
// or `cancellable` is cancelled. The cancellation wakes the context from its
// own thread (GLib's cancellable source can leak when it is cancelled from
// another thread while it is being destroyed).
WaitEnd wait_for(const bool& done, Clock::time_point until, GCancellable* cancellable) {
  GMainContext* context = g_main_context_ref_thread_default();
  bool timed_out = false;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
  GSource* timer = g_timeout_source_new(
      static_cast<guint>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX)));
  g_source_set_callback(timer, set_flag, &timed_out, nullptr);
  g_source_attach(timer, context);
  gulong woken = g_cancellable_connect(cancellable, G_CALLBACK(wake_context), context, nullptr);
  while (!done && !timed_out && !g_cancellable_is_cancelled(cancellable))
    g_main_context_iteration(context, TRUE);
  g_cancellable_disconnect(cancellable, woken);
  g_source_destroy(timer);
  g_source_unref(timer);
  g_main_context_unref(context);
  if (done)
    return WaitEnd::Done;
  return g_cancellable_is_cancelled(cancellable) ? WaitEnd::Cancelled : WaitEnd::TimedOut;
}

// Handles what the context still holds for sources that are gone.
void drain_thread_context() {
  GMainContext* context = g_main_context_get_thread_default();
  while (g_main_context_iteration(context, FALSE)) {
  }
}

// libsecret opening the service, its result and whether the one who waited
// for it has given up; then the result's callback disposes of it.
struct Opening {
  SecretService* service = nullptr;
  GError* error = nullptr;
  bool done = false;
  bool abandoned = false;
};

void on_opened(GObject*, GAsyncResult* result, gpointer data) {
  auto* opening = static_cast<Opening*>(data);
  opening->service = secret_service_open_finish(result, &opening->error);
  opening->done = true;
  if (opening->abandoned) {
    g_clear_object(&opening->service);
    g_clear_error(&opening->error);
    delete opening;
  }
}

void cancel_other(GCancellable*, gpointer other) {
  g_cancellable_cancel(static_cast<GCancellable*>(other));
}

// The unique name that owns `name` now, or the bus's error.
Result<std::string, GError*> name_owner(GDBusConnection* connection, const char* name,
                                        GCancellable* cancellable, KeychainDeadline deadline) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(connection, kBus, "/org/freedesktop/DBus", kBus,
                                                "GetNameOwner", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
                                                call_timeout_ms(deadline), cancellable, &error);
  if (reply == nullptr)
    return fail(error);
  const gchar* owner = nullptr;
  g_variant_get(reply, "(&s)", &owner);
  std::string found = owner;
  g_variant_unref(reply);
  return found;
}

// How a prompt ended, as its signals told.
struct PromptState {
  bool done = false;
  bool vanished = false;
  bool malformed = false;
  bool dismissed = false;
  OwnedVariant result;
};
using SharedPromptState = std::shared_ptr<PromptState>;

void on_prompt_completed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                         GVariant* parameters, gpointer data) {
  PromptState& state = **static_cast<SharedPromptState*>(data);
  if (state.done)
    return;
  state.done = true;
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bv)"))) {
    state.malformed = true;
    return;
  }
  gboolean dismissed = FALSE;
  GVariant* result = nullptr;
  g_variant_get(parameters, "(bv)", &dismissed, &result);
  state.dismissed = dismissed;
  state.result.reset(result);
}

void on_owner_vanished(GDBusConnection*, const gchar*, gpointer data) {
  PromptState& state = **static_cast<SharedPromptState*>(data);
  if (!state.done)
    state.done = state.vanished = true;
}

void drop_shared_state(gpointer data) {
  delete static_cast<SharedPromptState*>(data);
}

// What the prompt's end means for the call that waits on it.
SessionResult<OwnedVariant> prompt_outcome(PromptState& state, const GVariantType* result_type) {
  if (state.vanished)
    return final_failure("the keyring went away while its prompt was open");
  if (state.malformed)
    return final_failure("the keyring's prompt ended with a malformed signal");
  if (state.dismissed)
    return final_failure(std::string(kPromptDismissedText));
  if (result_type != nullptr && !g_variant_is_of_type(state.result.get(), result_type)) {
    return final_failure("the keyring's prompt ended with a result of type " +
                         std::string(g_variant_get_type_string(state.result.get())) +
                         ", expected " + type_text(result_type));
  }
  return std::move(state.result);
}

}  // namespace

Result<std::unique_ptr<SecretServiceSession>> SecretServiceSession::open(
    GCancellable* cancellable, KeychainDeadline deadline) {
  if (g_cancellable_is_cancelled(cancellable))
    return fail(std::string(kCancelledText));
  // Its own cancellable, so that the deadline can end it without ending the
  // keychain's later calls.
  GCancellable* attempt = g_cancellable_new();
  gulong link = g_cancellable_connect(cancellable, G_CALLBACK(cancel_other), attempt, nullptr);
  auto* opening = new Opening;
  secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, attempt, on_opened,
                      opening);
  WaitEnd end = wait_for(opening->done, deadline, cancellable);
  g_cancellable_disconnect(cancellable, link);
  if (end != WaitEnd::Done) {
    // Its callback comes once GLib has seen the cancellation, and frees it.
    opening->abandoned = true;
    g_cancellable_cancel(attempt);
    g_object_unref(attempt);
    return fail(std::string(end == WaitEnd::Cancelled ? kCancelledText : kTimeoutText));
  }
  g_object_unref(attempt);
  SecretService* service = std::exchange(opening->service, nullptr);
  GError* error = std::exchange(opening->error, nullptr);
  delete opening;
  if (service == nullptr)
    return fail(take_text(error));
  auto owner = name_owner(g_dbus_proxy_get_connection(G_DBUS_PROXY(service)),
                          g_dbus_proxy_get_name(G_DBUS_PROXY(service)), cancellable, deadline);
  if (!owner) {
    g_object_unref(service);
    return fail(take_text(owner.error()));
  }
  return std::unique_ptr<SecretServiceSession>(
      new SecretServiceSession(service, cancellable, std::move(*owner)));
}

SecretServiceSession::SecretServiceSession(SecretService* service, GCancellable* cancellable,
                                           std::string owner)
    : service_(service),
      connection_(g_dbus_proxy_get_connection(G_DBUS_PROXY(service))),
      cancellable_(G_CANCELLABLE(g_object_ref(cancellable))),
      owner_(std::move(owner)) {}

SecretServiceSession::~SecretServiceSession() {
  g_object_unref(service_);
  g_object_unref(cancellable_);
}

const char* SecretServiceSession::session_path() const {
  return secret_service_get_session_dbus_path(service_);
}

bool SecretServiceSession::owner_changed(KeychainDeadline deadline) {
  auto owner = name_owner(connection_, g_dbus_proxy_get_name(G_DBUS_PROXY(service_)), cancellable_,
                          deadline);
  if (owner)
    return *owner != owner_;
  GError* error = owner.error();
  bool no_owner = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
  g_error_free(error);
  return no_owner;
}

// `sender` is who answered with the error, nothing for an error of GDBus's
// own. A refusal by the service that holds the session is final, whatever
// its name; an error from anyone else (the bus: no such name, no reply) means
// the session is gone only when the name's owner is gone or another.
SessionFailure SecretServiceSession::classify(GError* error, const char* sender,
                                              KeychainDeadline deadline) {
  bool gone = false;
  bool unanswered = false;
  if (sender == nullptr) {
    gone = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED) ||
           g_dbus_connection_is_closed(connection_);
    unanswered = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
                 g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  } else if (owner_ != sender) {
    gone = owner_changed(deadline);
  }
  SessionFailure failure = take_failure(error);
  failure.gone = gone;
  failure.unanswered = unanswered;
  return failure;
}

SessionResult<OwnedVariant> SecretServiceSession::call(const char* path, const char* interface,
                                                       const char* method, GVariant* arguments,
                                                       const GVariantType* reply_type,
                                                       KeychainDeadline deadline) {
  GDBusMessage* message = g_dbus_message_new_method_call(
      g_dbus_proxy_get_name(G_DBUS_PROXY(service_)), path, interface, method);
  g_dbus_message_set_body(message, arguments);
  GError* error = nullptr;
  GDBusMessage* reply = g_dbus_connection_send_message_with_reply_sync(
      connection_, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE, call_timeout_ms(deadline), nullptr,
      cancellable_, &error);
  g_object_unref(message);
  if (reply == nullptr)
    return fail(classify(error, nullptr, deadline));
  if (g_dbus_message_to_gerror(reply, &error)) {
    const gchar* sender = g_dbus_message_get_sender(reply);
    std::string who = sender != nullptr ? sender : "";
    g_object_unref(reply);
    return fail(classify(error, who.c_str(), deadline));
  }
  GVariant* body = g_dbus_message_get_body(reply);
  OwnedVariant answer(body != nullptr ? g_variant_ref(body)
                                      : g_variant_ref_sink(g_variant_new_tuple(nullptr, 0)));
  g_object_unref(reply);
  if (!g_variant_is_of_type(answer.get(), reply_type)) {
    return final_failure("the keyring answered " + std::string(method) + " with " +
                         g_variant_get_type_string(answer.get()) + ", expected " +
                         type_text(reply_type));
  }
  return answer;
}

SessionResult<OwnedVariant> SecretServiceSession::prompt(const std::string& path,
                                                         const GVariantType* result_type,
                                                         std::chrono::milliseconds wait,
                                                         KeychainDeadline& deadline) {
  // Listening before Prompt() is called, so that no form of its end is missed.
  auto state = std::make_shared<PromptState>();
  guint completed = g_dbus_connection_signal_subscribe(
      connection_, owner_.c_str(), kPromptInterface, "Completed", path.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_prompt_completed, new SharedPromptState(state),
      drop_shared_state);
  guint watch = g_bus_watch_name_on_connection(
      connection_, owner_.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr, on_owner_vanished,
      new SharedPromptState(state), drop_shared_state);
  auto stop_listening = [&] {
    g_dbus_connection_signal_unsubscribe(connection_, completed);
    g_bus_unwatch_name(watch);
    drain_thread_context();
  };

  // A Prompt() that failed may still show; it is left to its user as well.
  auto prompted = call(path.c_str(), kPromptInterface, "Prompt", g_variant_new("(s)", ""),
                       G_VARIANT_TYPE("()"), deadline);
  if (!prompted) {
    stop_listening();
    return prompted.failure();
  }

  const auto started = Clock::now();
  WaitEnd end = wait_for(state->done, started + wait, cancellable_);
  deadline += Clock::now() - started;
  stop_listening();
  if (end == WaitEnd::Done)
    return prompt_outcome(*state, result_type);
  return fail(SessionFailure{
      std::string(end == WaitEnd::Cancelled ? kCancelledText : kPromptUnansweredText),
      false,
      {},
      true});
}

OwnedVariant SecretServiceSession::encode(const Bytes& secret, const char* content_type) const {
  SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                        static_cast<gssize>(secret.size()), content_type);
  OwnedVariant encoded(g_variant_ref_sink(secret_service_encode_dbus_secret(service_, value)));
  secret_value_unref(value);
  return encoded;
}

std::optional<Bytes> SecretServiceSession::decode(GVariant* secret) const {
  SecretValue* value = secret_service_decode_dbus_secret(service_, secret);
  if (value == nullptr)
    return std::nullopt;
  gsize length = 0;
  const auto* data = reinterpret_cast<const std::uint8_t*>(secret_value_get(value, &length));
  Bytes bytes(data, data + length);
  secret_value_unref(value);
  return bytes;
}

}  // namespace uvo
