// The native window of one page dialog (alert, confirm or prompt), built
// apart from its answering so that its look can be checked on its own.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace uvo {

struct ScriptDialogWindow {
  GtkWidget* dialog = nullptr;
  GtkWidget* entry = nullptr;  // the prompt's field; none for the others
};

// Not yet shown. Its title names the kind; a confirm and a prompt have
// Cancel and OK, an alert OK alone, with OK the default. A prompt's field
// holds default_text, hides what is typed and answers OK on Enter.
ScriptDialogWindow build_script_dialog(GtkWindow* parent, WebKitScriptDialogType type,
                                       const char* message, const char* default_text);

}  // namespace uvo
