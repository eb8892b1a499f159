// `run`: configures the shell and hands the main thread to its event loop.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/launch_options.h"
#include "shell/host.h"

namespace uvo {

// The command layer that `run` installs: the start-up step and the handler,
// and scripts of its own that the page runs before its own, each under its
// hash (the app has none; the end-to-end tests watch the page with them).
struct CommandLayer {
  SetupStep setup;
  CommandHandler handler;
  std::vector<std::string> page_scripts = {};
};

// Makes the command layer once the command line is known (for instance with
// an in-memory keychain for `--keychain memory`).
using CommandLayerFactory = std::function<CommandLayer(const LaunchOptions&)>;

// Parses the command line, makes the IPC key and the bridge scripts, builds
// the application context on its own thread and runs the event loop.
// Returns the process's exit status, each failure told in a line on
// standard error that begins "UVO: ":
//   0    the user quit, or a copy already running took the launch over;
//   1    start-up stopped in the shell: no data folder, a copy on another
//        session holds it, or the start-up step failed (also in a dialog);
//   2    a bad command line;
//   101  the application context could not be made.
// What only a broken system or build meets (no random source for the IPC
// key, a bridge script that cannot be filled, no context thread, an invalid
// application identifier) writes its message and aborts instead.
int run(int argc, char** argv, const CommandLayerFactory& make_command_layer);

}  // namespace uvo
