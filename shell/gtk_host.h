// The Host that the command layer sees, on GTK: events through the web view,
// GtkFileChooserNative for file dialogs, GtkClipboard for the clipboard.
#pragma once

#include "shell/host.h"
#include "shell/shell_runtime.h"

namespace uvo {

class GtkHost final : public Host {
 public:
  explicit GtkHost(ShellRuntime& shell) : shell_(shell) {}

  void emit(const std::string& event, const std::string& payload_json) override;
  void pick_file(FileDialogRequest request, DialogCallback done) override;
  void save_file(FileDialogRequest request, DialogCallback done) override;
  Result<void> write_clipboard(const std::string& text) override;
  Result<void> show_window() override;
  Result<void> focus_window() override;
  Result<std::filesystem::path> app_data_dir() override;
  StateRegistry& states() override { return states_; }

 private:
  void run_file_dialog(GtkFileChooserAction action, FileDialogRequest request, DialogCallback done);

  ShellRuntime& shell_;
  StateRegistry states_;
};

}  // namespace uvo
