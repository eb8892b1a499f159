/*
 * Implements Host by posting each piece of GTK or WebKit work to the main thread. emit and the
 * file dialogs post and return at once; the clipboard and window calls go through call_on_main and
 * block the caller until the main thread answers. Every posted task captures this, so the GtkHost
 * and its ShellRuntime must outlive the work they queue.
 */
#include "shell/gtk_host.h"

#include <utility>

#include "shell/bridge_scripts.h"
#include "shell/main_thread.h"
#include "shell/page_call.h"

namespace uvo {

void GtkHost::emit(const std::string& event, const std::string& payload_json) {
  // The script is built on the calling thread; only its evaluation moves to the main thread.
  auto script = event_script(event, payload_json);
  if (!script) {
    g_warning("UVO: event %s dropped: %s", event.c_str(), script.error().c_str());
    return;
  }
  // The page URI is checked when the script runs, not when emit is called, since the view may have
  // navigated in between; a null URI counts as not the app's page.
  post_to_main([this, script = std::move(*script)] {
    // Events go only to the app's own page.
    if (!shell_.view || !is_app_page(webkit_web_view_get_uri(shell_.view) ?: ""))
      return;
    webkit_web_view_evaluate_javascript(shell_.view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  });
}

void GtkHost::pick_file(FileDialogRequest request, DialogCallback done) {
  run_file_dialog(GTK_FILE_CHOOSER_ACTION_OPEN, std::move(request), std::move(done));
}

void GtkHost::save_file(FileDialogRequest request, DialogCallback done) {
  run_file_dialog(GTK_FILE_CHOOSER_ACTION_SAVE, std::move(request), std::move(done));
}

namespace {

struct PendingDialog {
  GtkFileChooserNative* chooser;
  DialogCallback done;
};

void on_file_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingDialog*>(data);
  std::optional<DialogAnswer> answer;
  // Any response other than accept, such as cancel or closing, leaves the answer empty, and the
  // callback is still called, with nullopt.
  if (response == GTK_RESPONSE_ACCEPT) {
    GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
    if (file) {
      // A file with no local path gets its URI instead.
      if (char* path = g_file_get_path(file)) {
        answer = DialogAnswer{DialogAnswer::Kind::Path, path};
        g_free(path);
      } else {
        char* uri = g_file_get_uri(file);
        answer = DialogAnswer{DialogAnswer::Kind::Url, uri ? uri : ""};
        g_free(uri);
      }
      g_object_unref(file);
    }
  }
  // The callback is moved out first because pending, which holds it, is deleted before the call.
  DialogCallback done = std::move(pending->done);
  g_object_unref(pending->chooser);
  delete pending;
  done(std::move(answer));
}

}  // namespace

void GtkHost::run_file_dialog(GtkFileChooserAction action, FileDialogRequest request,
                              DialogCallback done) {
  post_to_main([this, action, request = std::move(request), done = std::move(done)]() mutable {
    const bool saving = action == GTK_FILE_CHOOSER_ACTION_SAVE;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        request.title.c_str(), shell_.window, action, saving ? "_Save" : "_Open", "_Cancel");
    GtkFileChooser* as_chooser = GTK_FILE_CHOOSER(chooser);
    // With no extensions no filter is added and every file is shown; the extension "png" becomes
    // the pattern "*.png".
    if (!request.filter.extensions.empty()) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, request.filter.name.c_str());
      for (const std::string& extension : request.filter.extensions)
        gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
      gtk_file_chooser_add_filter(as_chooser, filter);
    }
    if (request.start_folder)
      gtk_file_chooser_set_current_folder(as_chooser, request.start_folder->c_str());
    if (saving) {
      gtk_file_chooser_set_do_overwrite_confirmation(as_chooser, TRUE);
      if (request.suggested_name)
        gtk_file_chooser_set_current_name(as_chooser, request.suggested_name->c_str());
    }
    // pending takes over the chooser reference from gtk_file_chooser_native_new; the response
    // handler releases both.
    auto* pending = new PendingDialog{chooser, std::move(done)};
    g_signal_connect(chooser, "response", G_CALLBACK(on_file_dialog_response), pending);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
}

Result<void> GtkHost::write_clipboard(const std::string& text) {
  // Capturing text by reference holds because call_on_main does not return until the work has run.
  return call_on_main<Result<void>>([&text]() -> Result<void> {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (!clipboard)
      return fail(std::string("clipboard unavailable"));
    gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
    // Storing asks a clipboard manager, when one runs, to keep the text after the program exits.
    gtk_clipboard_store(clipboard);
    return {};
  });
}

Result<void> GtkHost::show_window() {
  return call_on_main<Result<void>>([this]() -> Result<void> {
    if (!shell_.window)
      return fail(std::string("window not found"));
    gtk_widget_show_all(GTK_WIDGET(shell_.window));
    return {};
  });
}

Result<void> GtkHost::focus_window() {
  return call_on_main<Result<void>>([this]() -> Result<void> {
    if (!shell_.window)
      return fail(std::string("window not found"));
    gtk_window_present(shell_.window);
    return {};
  });
}

Result<std::filesystem::path> GtkHost::app_data_dir() {
  // Runs on the calling thread without touching GTK. The result is the user data directory,
  // normally XDG_DATA_HOME or ~/.local/share, joined with the app identifier.
  const char* base = g_get_user_data_dir();
  if (!base || !*base)
    return fail(std::string("unknown path"));
  return std::filesystem::path(base) / shell_.config.app_identifier;
}

}  // namespace uvo
