// The shell as the benchmarks see it: the real page, context and bridge,
// with a probe script that reports back through the bridge.
//   uvo_shell_probe startup    prints the monotonic time (ns) of the page's load event
//   uvo_shell_probe bridge N   prints the ns taken by N no-op command round trips
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "app_context.h"
#include "bridge_scripts.h"
#include "content_policy.h"
#include "ipc_key.h"
#include "shell_app.h"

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

std::string probe_script(int rounds) {
  if (rounds < 0)
    return "addEventListener('load', () => window.__UVO__.core.invoke('bench_loaded'));";
  // Waits for the page's own start-up work to settle, then times the round trips.
  return "addEventListener('load', () => setTimeout(async () => {"
         "  const invoke = window.__UVO__.core.invoke;"
         "  const started = performance.now();"
         "  for (let i = 0; i < " +
         std::to_string(rounds) +
         "; i++) await invoke('bench_noop');"
         "  invoke('bench_done', {ms: performance.now() - started});"
         "}, 3000));";
}

bool handle(uvo::Invocation call, uvo::Host&) {
  if (call.name == "bench_loaded")
    report(now_ns());
  if (call.name == "bench_done") {
    const auto args = nlohmann::json::parse(call.args_json, nullptr, false);
    report(static_cast<long long>(args.value("ms", 0.0) * 1e6));
  }
  call.reply->resolve("null");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool bridge = argc > 2 && std::string(argv[1]) == "bridge";
  const int rounds = bridge ? std::atoi(argv[2]) : -1;
  auto key = uvo::make_ipc_key();
  auto scripts = uvo::fill_bridge_scripts("linux", uvo::kBridgeChannel, key.ok() ? *key : "");
  if (!key || !scripts)
    return 1;
  scripts->push_back(probe_script(rounds));
  uvo::AssetSet assets{uvo::embedded_assets(), {}, {}};
  for (const std::string& script : *scripts)
    assets.script_hashes.push_back(uvo::script_hash_source(script));
  auto context = uvo::build_app_context(std::move(assets));
  if (!context)
    return 1;
  uvo::ShellConfig config = context->shell_config();
  // Its own identity, so that a running UVO never takes the probe's launch.
  config.app_identifier += "-bench";
  uvo::ShellSetup setup{{}, *key, std::move(*scripts), nullptr, handle};
  return uvo::run_shell(config, std::move(setup));
}
