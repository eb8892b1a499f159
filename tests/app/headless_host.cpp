/*
 * Implements the windowless host. Every member takes mutex_, so each may be called from any
 * thread. A file dialog records its request, copies the pick or save script under the lock, and
 * answers from it. The clipboard and the data directory fail with whatever text was set for them,
 * and window calls are only counted.
 */
#include "tests/app/headless_host.h"

namespace uvo {

// The event is stored first, and the sink then runs with mutex_ held, so events_ already holds
// this event when the sink sees it.
void HeadlessHost::emit(const std::string& event, const std::string& payload_json) {
  std::lock_guard lock(mutex_);
  events_.push_back(EmittedEvent{event, payload_json});
  if (event_sink_)
    event_sink_(events_.back());
}

void HeadlessHost::set_event_sink(EventSink sink) {
  std::lock_guard lock(mutex_);
  event_sink_ = std::move(sink);
}

std::vector<EmittedEvent> HeadlessHost::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

// Runs without mutex_ held, so the callback may call back into the host.
void HeadlessHost::answer(const DialogScript& script, DialogCallback done) {
  switch (script.mode) {
    case DialogScript::Mode::Cancel:
      return done(std::nullopt);
    case DialogScript::Mode::Path:
      return done(DialogAnswer{DialogAnswer::Kind::Path, script.value});
    case DialogScript::Mode::Url:
      return done(DialogAnswer{DialogAnswer::Kind::Url, script.value});
    case DialogScript::Mode::Drop:
      // Dropping the callback uncalled is what the command reports as a closed dialog channel.
      return;  // `done` goes away uncalled
  }
}

// The request is recorded before the answer comes, so it is kept even when the script cancels or
// drops.
void HeadlessHost::pick_file(FileDialogRequest request, DialogCallback done) {
  DialogScript script;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
    script = pick_;
  }
  answer(script, std::move(done));
}

void HeadlessHost::save_file(FileDialogRequest request, DialogCallback done) {
  DialogScript script;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
    script = save_;
  }
  answer(script, std::move(done));
}

Result<void> HeadlessHost::write_clipboard(const std::string& text) {
  std::lock_guard lock(mutex_);
  if (clipboard_failure_)
    return fail(*clipboard_failure_);
  clipboard_ = text;
  return {};
}

// Showing and focusing share one counter, so window_calls() is their sum.
Result<void> HeadlessHost::show_window() {
  std::lock_guard lock(mutex_);
  ++window_calls_;
  return {};
}

Result<void> HeadlessHost::focus_window() {
  std::lock_guard lock(mutex_);
  ++window_calls_;
  return {};
}

// A set failure text takes precedence over the configured folder.
Result<std::filesystem::path> HeadlessHost::app_data_dir() {
  std::lock_guard lock(mutex_);
  if (data_dir_failure_)
    return fail(*data_dir_failure_);
  return data_dir_;
}

void HeadlessHost::set_pick_script(DialogScript script) {
  std::lock_guard lock(mutex_);
  pick_ = std::move(script);
}

void HeadlessHost::set_save_script(DialogScript script) {
  std::lock_guard lock(mutex_);
  save_ = std::move(script);
}

void HeadlessHost::set_clipboard_failure(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  clipboard_failure_ = std::move(text);
}

void HeadlessHost::set_data_dir_failure(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  data_dir_failure_ = std::move(text);
}

std::optional<std::string> HeadlessHost::clipboard() const {
  std::lock_guard lock(mutex_);
  return clipboard_;
}

std::vector<FileDialogRequest> HeadlessHost::dialog_requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int HeadlessHost::window_calls() const {
  std::lock_guard lock(mutex_);
  return window_calls_;
}

}  // namespace uvo
