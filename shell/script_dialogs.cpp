// The page's alert, confirm and prompt as native GTK dialogs over the window.
// Each dialog is answered asynchronously; the engine holds the page's script
// until the dialog is closed. Under automation the engine's own dialog runs
// instead, since only that one answers WebDriver's alert commands.
#include "shell/script_dialogs.h"

#include <string>

#include "shell/shell_runtime.h"

namespace uvo {

namespace {

// One is allocated on the heap for each dialog shown. It holds a reference on the engine's request
// and the prompt's field (null for other kinds), and on_dialog_response frees it.
struct OpenDialog {
  WebKitScriptDialog* request;
  GtkWidget* entry;
};

// Any response other than OK counts as a refusal, including Cancel or closing the window. An alert
// only needs closing.
void on_dialog_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* open = static_cast<OpenDialog*>(data);
  const bool accepted = response == GTK_RESPONSE_OK;
  switch (webkit_script_dialog_get_dialog_type(open->request)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(open->request, accepted);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      // Leaving the text unset answers null, as Cancel should.
      if (accepted)
        webkit_script_dialog_prompt_set_text(open->request,
                                             gtk_entry_get_text(GTK_ENTRY(open->entry)));
      break;
    default:
      break;
  }
  // Closing hands the answer to the engine and lets the page's script continue. Only after that is
  // the reference from on_script_dialog dropped and the window destroyed.
  webkit_script_dialog_close(open->request);
  webkit_script_dialog_unref(open->request);
  delete open;
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Connected swapped, so the dialog arrives as the first argument and Enter in the field acts like
// pressing OK.
void answer_ok(GtkDialog* dialog) {
  gtk_dialog_response(dialog, GTK_RESPONSE_OK);
}

// Confirm, and any kind not listed, gets "Question".
const char* dialog_title(WebKitScriptDialogType type) {
  switch (type) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      return "Message";
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      return "Enter text";
    default:
      return "Question";
  }
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* request, gpointer data) {
  auto& shell = *static_cast<ShellRuntime*>(data);
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(request);
  // Returning FALSE lets the engine show its own dialog. This happens for before-unload confirms
  // and whenever WebDriver automation controls the view.
  if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM ||
      webkit_web_view_is_controlled_by_automation(view))
    return FALSE;
  const char* default_text = type == WEBKIT_SCRIPT_DIALOG_PROMPT
                                 ? webkit_script_dialog_prompt_get_default_text(request)
                                 : nullptr;
  ScriptDialogWindow window = build_script_dialog(
      shell.window, type, webkit_script_dialog_get_message(request), default_text);
  // The extra reference keeps the request alive after this handler returns, because the answer
  // arrives later in on_dialog_response.
  auto* open = new OpenDialog{webkit_script_dialog_ref(request), window.entry};
  g_signal_connect(window.dialog, "response", G_CALLBACK(on_dialog_response), open);
  gtk_widget_show_all(window.dialog);
  if (window.entry)
    gtk_widget_grab_focus(window.entry);
  // TRUE tells the engine the dialog is handled; the engine waits for webkit_script_dialog_close.
  return TRUE;
}

}  // namespace

ScriptDialogWindow build_script_dialog(GtkWindow* parent, WebKitScriptDialogType type,
                                       const char* message, const char* default_text) {
  // An alert gets the info icon and only OK; confirm and prompt get the question icon with Cancel
  // and OK.
  const bool alert = type == WEBKIT_SCRIPT_DIALOG_ALERT;
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      alert ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", message);
  gtk_window_set_title(GTK_WINDOW(dialog), dialog_title(type));
  if (!alert)
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "_OK", GTK_RESPONSE_OK);
  // OK is the default, so Enter answers OK unless Cancel has the focus.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  if (type != WEBKIT_SCRIPT_DIALOG_PROMPT)
    return {dialog, nullptr};
  // The page prompts only for seal phrases, so the field hides what is typed.
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
  g_signal_connect_swapped(entry, "activate", G_CALLBACK(answer_ok), dialog);
  // A null default text becomes an empty field.
  gtk_entry_set_text(GTK_ENTRY(entry), default_text ? default_text : "");
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  gtk_container_add(GTK_CONTAINER(area), entry);
  return {dialog, entry};
}

void install_script_dialogs(ShellRuntime& shell) {
  g_signal_connect(shell.view, "script-dialog", G_CALLBACK(on_script_dialog), &shell);
}

// Unlike the page's dialogs, this one is synchronous. gtk_dialog_run blocks in a nested loop until
// the dialog is dismissed, so callers resume only after the user has seen the error.
void show_error_dialog(GtkWindow* parent, const std::string& title, const std::string& text) {
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_CLOSE, "%s", title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Error");
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace uvo
