// `run`: configures the shell and hands the main thread to its event loop.
#pragma once

#include <functional>

#include "app/launch_options.h"
#include "shell/host.h"

namespace uvo {

// The command layer that `run` installs: the start-up step and the handler.
struct CommandLayer {
  SetupStep setup;
  CommandHandler handler;
};

// Makes the command layer once the command line is known (for instance with
// an in-memory keychain for `--keychain memory`).
using CommandLayerFactory = std::function<CommandLayer(const LaunchOptions&)>;

// Parses the command line, makes the IPC key and the bridge scripts, builds
// the application context on its own thread and runs the event loop. Returns
// the loop's exit code; 2 for a bad command line.
int run(int argc, char** argv, const CommandLayerFactory& make_command_layer);

}  // namespace uvo
