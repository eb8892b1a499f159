// What the Secret Service tests share: calls on the test's own session bus,
// the process that owns the service's name there, and a keychain call that is
// timed and that cannot stall the run.
#pragma once

#include <gio/gio.h>
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <utility>

#include "pairing/keychain.h"

namespace uvo::test {

inline constexpr const char* kSecretsName = "org.freedesktop.secrets";

// The reply of a call on the session bus, or null when it failed.
inline GVariant* session_bus_call(const char* destination, const char* path, const char* interface,
                                  const char* method, GVariant* arguments, const char* reply_type) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr)
    return nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, destination, path, interface, method, arguments, G_VARIANT_TYPE(reply_type),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000, nullptr, nullptr);
  g_object_unref(bus);
  return reply;
}

// The process that owns the Secret Service's name on this test's own bus,
// or 0 when none does.
inline unsigned service_owner_pid() {
  GVariant* reply =
      session_bus_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                       "GetConnectionUnixProcessID", g_variant_new("(s)", kSecretsName), "(u)");
  unsigned pid = 0;
  if (reply != nullptr) {
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
  }
  return pid;
}

// Locks the service's default collection, as the desktop does at the screen
// lock; true once it is locked.
inline bool lock_default_collection() {
  GVariant* alias =
      session_bus_call(kSecretsName, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                       "ReadAlias", g_variant_new("(s)", "default"), "(o)");
  if (alias == nullptr)
    return false;
  const gchar* collection = nullptr;
  g_variant_get(alias, "(&o)", &collection);
  GVariantBuilder paths;
  g_variant_builder_init(&paths, G_VARIANT_TYPE("ao"));
  g_variant_builder_add(&paths, "o", collection);
  GVariant* locked =
      session_bus_call(kSecretsName, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                       "Lock", g_variant_new("(ao)", &paths), "(aoo)");
  g_variant_unref(alias);
  if (locked == nullptr)
    return false;
  g_variant_unref(locked);
  return true;
}

// Whether every thread of `pid` has stopped. The state follows the last ')'
// of each thread's stat line, since the name before it may hold anything.
inline bool all_threads_stopped(pid_t pid) {
  std::error_code error;
  std::filesystem::directory_iterator threads("/proc/" + std::to_string(pid) + "/task", error);
  if (error)
    return false;
  for (const auto& thread : threads) {
    std::ifstream stat(thread.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto name_end = line.rfind(')');
    if (name_end == std::string::npos || line.size() < name_end + 3 || line[name_end + 2] != 'T')
      return false;
  }
  return true;
}

// Stops `pid` as SIGSTOP does, and returns once it has taken hold: a signal
// lands asynchronously, and a thread not yet stopped could still answer the
// next call.
inline bool stop_process(pid_t pid) {
  if (pid <= 0 || kill(pid, SIGSTOP) != 0)
    return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!all_threads_stopped(pid)) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

template <class T>
struct Timed {
  T outcome;
  std::chrono::steady_clock::duration took;
};

// Runs `call` and measures it. A call still running after `limit` is ended
// through cancel_waits, so that a hang fails its test instead of the run.
template <class Call>
auto timed_call(Keychain& keychain, std::chrono::steady_clock::duration limit, Call call)
    -> Timed<decltype(call())> {
  const auto start = std::chrono::steady_clock::now();
  auto running = std::async(std::launch::async, std::move(call));
  if (running.wait_for(limit) != std::future_status::ready)
    keychain.cancel_waits();
  auto outcome = running.get();
  return {std::move(outcome), std::chrono::steady_clock::now() - start};
}

}  // namespace uvo::test
