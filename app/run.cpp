/*
 * Starts the application. It parses the arguments, makes the IPC key and the bridge scripts,
 * appends the command layer's page scripts, and hashes every script into the asset set. It then
 * builds the context on a dedicated thread and hands the main thread to run_shell. A bad command
 * line or a failed context returns an exit code, while a failure to make the key or the scripts
 * aborts.
 */
#include "app/run.h"

#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "shell/bridge_scripts.h"
#include "shell/content_policy.h"
#include "shell/embedded_assets.h"
#include "shell/ipc_key.h"
#include "shell/shell_app.h"

namespace uvo {

namespace {

constexpr size_t kContextStackBytes = 8 * 1024 * 1024;

// stderr is flushed first because abort need not flush stdio streams.
[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

// Carries the assets in and the result out. The optional stays empty if the thread never stores a
// result.
struct ContextJob {
  AssetSet assets;
  std::optional<Result<AppContext>> context;
};

void* context_thread_main(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  // The job sits on the caller's stack; the caller joins before it reads the job, so the job
  // outlives this thread.
  job->context.emplace(build_app_context(std::move(job->assets)));
  return nullptr;
}

// Builds the context on a short-lived thread with an 8 MiB stack, waiting for it.
Result<AppContext> build_context_on_thread(AssetSet assets) {
  ContextJob job{std::move(assets), std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStackBytes);
  pthread_t thread;
  const int created = pthread_create(&thread, &attributes, context_thread_main, &job);
  pthread_attr_destroy(&attributes);
  if (created != 0)
    fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(created));
  pthread_setname_np(thread, "context-create");
  pthread_join(thread, nullptr);
  if (!job.context)
    return fail(std::string("the thread ended without a context"));
  return std::move(*job.context);
}

}  // namespace

int run(int argc, char** argv, const CommandLayerFactory& make_command_layer) {
  auto options =
      parse_launch_options(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
  if (!options) {
    std::fprintf(stderr, "UVO: %s\n", options.error().c_str());
    return 2;
  }
  auto ipc_key = make_ipc_key();
  if (!ipc_key)
    fatal(ipc_key.error());
  auto scripts = fill_bridge_scripts("linux", kBridgeChannel, *ipc_key);
  if (!scripts)
    fatal(scripts.error());

  // The dialog plug-in is the engine's script dialogs answered natively; the
  // clipboard plug-in is the host's clipboard. Both need no registration here.
  CommandLayer layer = make_command_layer(*options);
  for (std::string& script : layer.page_scripts)
    scripts->push_back(std::move(script));

  // Every script, both the bridge ones and the layer's, adds a hash source here. The layer's
  // scripts must therefore be appended before this loop.
  AssetSet assets{embedded_assets(), {}, {{"/index.html", {}}}};
  for (const std::string& script : *scripts)
    assets.script_hashes.push_back(script_hash_source(script));
  auto context = build_context_on_thread(std::move(assets));
  if (!context) {
    std::fprintf(stderr, "UVO: context creation failed: %s\n", context.error().c_str());
    return 101;
  }

  ShellSetup setup{options->automation, std::move(*ipc_key), std::move(*scripts),
                   std::move(layer.setup), std::move(layer.handler)};
  return run_shell(context->shell_config(), std::move(setup));
}

}  // namespace uvo
