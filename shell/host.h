// The narrow face of the shell that the command layer sees: replies, events,
// the file dialogs, the clipboard, the window, the data directory and the
// state registry. No GTK or WebKit type appears here, so the command layer
// runs headless in tests with a host of its own.
//
// Threads: every member may be called from any thread. The shell carries the
// work to the GTK main thread itself.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "shell/state_registry.h"

namespace uvo {

// One answer to one page call. The shell delivers it on the main thread;
// answering twice is a programming error and the second answer is dropped.
class Reply {
 public:
  virtual ~Reply() = default;
  // The command's result, already serialised as JSON text.
  virtual void resolve(std::string json_text) = 0;
  // The failure text; the page's promise rejects with it as a bare string.
  virtual void reject(std::string text) = 0;
};

// One page call of an application command.
struct Invocation {
  std::string name;
  // The arguments object exactly as the page sent it, so that the command
  // layer's reader can refuse duplicate keys and tell missing from null.
  std::string args_json;
  std::shared_ptr<Reply> reply;
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct FileDialogRequest {
  std::string title;
  FileFilter filter;
  std::optional<std::filesystem::path> start_folder;
  std::optional<std::string> suggested_name;
};

// What a file dialog hands back: a local path or a URL. Cancel is nullopt.
struct DialogAnswer {
  enum class Kind { Path, Url };
  Kind kind = Kind::Path;
  std::string value;
};

// Called exactly once with the answer. When the dialog goes away without an
// answer the callback is destroyed uncalled, which the waiting side reads as
// a closed channel.
using DialogCallback = std::function<void(std::optional<DialogAnswer>)>;

class Host {
 public:
  virtual ~Host() = default;

  // Sends an event to the page; the payload is JSON text.
  virtual void emit(const std::string& event, const std::string& payload_json) = 0;

  virtual void pick_file(FileDialogRequest request, DialogCallback done) = 0;
  virtual void save_file(FileDialogRequest request, DialogCallback done) = 0;
  virtual Result<void> write_clipboard(const std::string& text) = 0;

  // The window "main"; failures are the shell's texts.
  virtual Result<void> show_window() = 0;
  virtual Result<void> focus_window() = 0;

  virtual Result<std::filesystem::path> app_data_dir() = 0;
  virtual StateRegistry& states() = 0;
};

// Installed by the application: the start-up step runs once on the main
// thread before any command; a failure text ends the application.
using SetupStep = std::function<Result<void>(Host&)>;
// Returns false for a name it does not know; the shell then answers the page
// with its own "not found" error.
using CommandHandler = std::function<bool(Invocation, Host&)>;

}  // namespace uvo
