// A shell without a window, for the command runner and the command tests:
// the data directory is a given folder, the dialogs answer from a script,
// the clipboard is a text in memory, events are recorded.
//
// Threads: every member may be called from any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/host.h"

namespace uvo {

// How the next file dialogs answer.
struct DialogScript {
  enum class Mode {
    Cancel,  // the user cancelled
    Path,    // a local path
    Url,     // a URL
    Drop,    // the dialog goes away without answering
  };
  Mode mode = Mode::Cancel;
  std::string value;
};

struct EmittedEvent {
  std::string name;
  std::string payload_json;
};

class HeadlessHost final : public Host {
 public:
  explicit HeadlessHost(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

  void emit(const std::string& event, const std::string& payload_json) override;
  void pick_file(FileDialogRequest request, DialogCallback done) override;
  void save_file(FileDialogRequest request, DialogCallback done) override;
  Result<void> write_clipboard(const std::string& text) override;
  Result<void> show_window() override;
  Result<void> focus_window() override;
  Result<std::filesystem::path> app_data_dir() override;
  StateRegistry& states() override { return states_; }

  void set_pick_script(DialogScript script);
  void set_save_script(DialogScript script);
  // The clipboard refuses writes with this text; nothing for a working one.
  void set_clipboard_failure(std::optional<std::string> text);
  // The data directory is unavailable with this text.
  void set_data_dir_failure(std::optional<std::string> text);

  // Called with each event as it is emitted, under the host's lock.
  using EventSink = std::function<void(const EmittedEvent&)>;
  void set_event_sink(EventSink sink);
  std::vector<EmittedEvent> events() const;

  std::optional<std::string> clipboard() const;
  std::vector<FileDialogRequest> dialog_requests() const;
  int window_calls() const;

 private:
  void answer(const DialogScript& script, DialogCallback done);

  mutable std::mutex mutex_;
  std::filesystem::path data_dir_;
  StateRegistry states_;
  DialogScript pick_;
  DialogScript save_;
  std::optional<std::string> clipboard_;
  std::optional<std::string> clipboard_failure_;
  std::optional<std::string> data_dir_failure_;
  std::vector<FileDialogRequest> requests_;
  std::vector<EmittedEvent> events_;
  EventSink event_sink_;
  int window_calls_ = 0;
};

}  // namespace uvo
