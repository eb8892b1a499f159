// The application's command layer in the form that `run` installs: the
// start-up step and the command handler of one CommandRuntime, with the
// keychain the command line asks for and the program's network settings.
#pragma once

#include "app/launch_options.h"
#include "app/network_settings.h"
#include "app/run.h"

namespace uvo {

CommandLayer app_command_layer(const LaunchOptions& options, NetworkSettings network);

}  // namespace uvo
