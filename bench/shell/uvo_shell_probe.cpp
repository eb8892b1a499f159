// The shell as the benchmarks see it: the real page, context, bridge and
// command layer, with a probe script that reports back through the bridge.
//   uvo_shell_probe startup    prints the monotonic time (ns) at which the page has
//                              started (see page_started.h)
//   uvo_shell_probe bridge N   prints the ns taken by N no-op command round trips
//   uvo_shell_probe peers N    prints the ns taken by N pairing_peers_list round
//                              trips, then by N is_sealed_cmd ones (the cheapest
//                              command through the same pool)
//   uvo_shell_probe paint      shows the page until it is ended (first_paint
//                              watches it), with no script of the probe's own
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/app_command_layer.h"
#include "app/app_context.h"
#include "app/built_in_settings.h"
#include "base/base64url.h"
#include "base/hex.h"
#include "bench/shell/page_started.h"
#include "pairing/peer_store.h"
#include "shell/bridge_scripts.h"
#include "shell/content_policy.h"
#include "shell/ipc_key.h"
#include "shell/shell_app.h"

namespace {

long long now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

[[noreturn]] void report(long long value) {
  std::printf("%lld\n", value);
  std::fflush(stdout);
  _exit(0);
}

[[noreturn]] void report(long long first, long long second) {
  std::printf("%lld %lld\n", first, second);
  std::fflush(stdout);
  _exit(0);
}

// Waits for the page's own start-up work to settle, then times `rounds`
// calls of each command and reports the milliseconds of each. With two
// commands they alternate in batches of ten, so that a change in the
// machine's load weighs on both alike.
std::string timing_script(int rounds, const std::string& first, const std::string& second) {
  return "addEventListener('load', () => setTimeout(async () => {"
         "  const invoke = window.__UVO__.core.invoke;"
         "  const time = async (count, cmd, args) => {"
         "    const started = performance.now();"
         "    for (let i = 0; i < count; i++) await invoke(cmd, args);"
         "    return performance.now() - started;"
         "  };"
         "  let ms = 0, second = 0;"
         "  for (let done = 0; done < " +
         std::to_string(rounds) +
         "; done += 10) {"
         "    ms += await time(10, " +
         first + ");" + (second.empty() ? "" : "    second += await time(10, " + second + ");") +
         "  }"
         "  invoke('bench_done', {ms, second});"
         "}, 3000));";
}

std::string probe_script(const std::string& mode, int rounds) {
  if (mode == "bridge")
    return timing_script(rounds, "'bench_noop'", "");
  if (mode == "peers")
    return timing_script(rounds, "'pairing_peers_list'", "'is_sealed_cmd', {jsonStr: '{}'}");
  return BENCH_PAGE_STARTED_SCRIPT("window.__UVO__.core.invoke('bench_loaded');");
}

// The probe's own commands, then those of the application.
uvo::CommandHandler probe_handler(uvo::CommandHandler app) {
  return [app = std::move(app)](uvo::Invocation call, uvo::Host& host) {
    if (call.name == "bench_loaded")
      report(now_ns());
    if (call.name == "bench_done") {
      const auto args = nlohmann::json::parse(call.args_json, nullptr, false);
      const double second = args.value("second", 0.0);
      if (second > 0)
        report(static_cast<long long>(args.value("ms", 0.0) * 1e6),
               static_cast<long long>(second * 1e6));
      report(static_cast<long long>(args.value("ms", 0.0) * 1e6));
    }
    if (call.name == "bench_noop") {
      call.reply->resolve("null");
      return true;
    }
    return app(std::move(call), host);
  };
}

// A store of 100 paired peers in the probe's data folder.
bool seed_peers(const std::string& app_identifier) {
  uvo::PeerStore store = uvo::PeerStore::empty();
  for (int i = 0; i < 100; ++i) {
    uvo::KeyPair pair = uvo::generate_keypair();
    store.peers.push_back(uvo::StoredPeer{uvo::to_hex(pair.public_key),
                                          "peer " + std::to_string(i),
                                          "laptop",
                                          uvo::b64url_encode(pair.public_key),
                                          "2026-01-01T00:00:00.000000000Z",
                                          "2026-01-01T00:00:00.000000000Z",
                                          uvo::Trust::Unverified,
                                          {"192.168.1.2:40000"}});
  }
  // bench_shell gives every run a data home of its own.
  const char* home = std::getenv("XDG_DATA_HOME");
  return home && store.save(std::filesystem::path(home) / app_identifier / "peers.json").ok();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "startup";
  const int rounds = argc > 2 ? std::atoi(argv[2]) : -1;
  auto key = uvo::make_ipc_key();
  auto scripts = uvo::fill_bridge_scripts("linux", uvo::kBridgeChannel, key.ok() ? *key : "");
  if (!key || !scripts)
    return 1;
  if (mode != "paint")
    scripts->push_back(probe_script(mode, rounds));
  uvo::AssetSet assets{uvo::embedded_assets(), {}, {}};
  for (const std::string& script : *scripts)
    assets.script_hashes.push_back(uvo::script_hash_source(script));
  auto context = uvo::build_app_context(std::move(assets));
  if (!context)
    return 1;
  uvo::ShellConfig config = context->shell_config();
  // Its own identity, so that a running UVO never takes the probe's launch.
  config.app_identifier += "-bench";
  if (mode == "peers" && !seed_peers(config.app_identifier))
    return 1;
  uvo::LaunchOptions options;
  options.keychain = uvo::KeychainBackend::Memory;
  uvo::CommandLayer layer = uvo::app_command_layer(options, uvo::built_in_settings());
  uvo::ShellSetup setup{options.automation, *key, std::move(*scripts), std::move(layer.setup),
                        probe_handler(std::move(layer.handler))};
  return uvo::run_shell(config, std::move(setup));
}
