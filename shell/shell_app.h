// Runs the desktop shell: a GtkApplication with the one window "main" that
// shows the embedded page, the page bridge, script dialogs, file dialogs and
// the clipboard. No GTK type appears here; the application talks to the
// shell only through this header and host.h.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "shell/access_control.h"
#include "shell/embedded_assets.h"
#include "shell/host.h"

namespace uvo {

struct WindowSettings {
  std::string label;
  std::string title;
  // The asset shown at start, e.g. "index.html".
  std::string page;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

// What the shell needs of the application context.
struct ShellConfig {
  std::string app_identifier;
  std::string product_name;
  std::string version;
  WindowSettings window;
  std::string content_policy;
  // Sources added to script-src when the page is served.
  std::vector<std::string> script_hashes;
  std::span<const EmbeddedAsset> assets;
  IconImage icon;
  // The icon scaled to what the window manager is offered.
  std::span<const IconImage> icon_sizes;
  AccessControl access;
};

// What `run` installs into the shell before it starts.
struct ShellSetup {
  // Lets a WebDriver session drive the window (--automation).
  bool automation = false;
  std::string ipc_key;
  // Injected at document start into the app's pages, in this order.
  std::vector<std::string> page_scripts;
  SetupStep setup;
  CommandHandler handler;
};

// Builds the application and runs its event loop on the calling thread, the
// main thread. Returns the loop's exit code: 0 for an ordinary quit, non-zero
// when start-up failed (the reason shown in a native dialog).
int run_shell(const ShellConfig& config, ShellSetup setup);

}  // namespace uvo
