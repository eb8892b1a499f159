// The running shell's parts, shared by its GTK modules. Lives for the whole
// event loop on run_shell's stack; touched on the main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>

#include "shell/asset_table.h"
#include "shell/data_dir_lock.h"
#include "shell/shell_app.h"

namespace uvo {

struct ShellRuntime {
  ShellRuntime(const ShellConfig& config_, ShellSetup setup_)
      : config(config_), setup(std::move(setup_)), assets(config_.assets) {}

  // Declared first, so destroyed last: the command layer in `setup` waits for
  // its running commands when it goes, and they still use the host and write
  // into the locked data folder.
  std::optional<DataDirLock> lock;
  std::unique_ptr<Host> host;

  const ShellConfig& config;
  ShellSetup setup;
  AssetTable assets;

  GtkApplication* app = nullptr;
  WebKitWebContext* web_context = nullptr;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  int exit_code = 0;
};

// main_window.cpp
GtkWindow* create_main_window(ShellRuntime& shell);
void install_app_menu(ShellRuntime& shell);

// page_scheme.cpp
void register_page_scheme(ShellRuntime& shell);

// page_bridge.cpp
void install_page_bridge(ShellRuntime& shell, WebKitUserContentManager* content);

// script_dialogs.cpp
void install_script_dialogs(ShellRuntime& shell);

// media_permission.cpp
void install_media_permission(ShellRuntime& shell);

// Shows a message in a native dialog and waits until it is dismissed.
void show_error_dialog(GtkWindow* parent, const std::string& title, const std::string& text);

}  // namespace uvo
