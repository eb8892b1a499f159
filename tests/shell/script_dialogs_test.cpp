// The page's alert, confirm and prompt as GTK windows, as the shell shows
// them without automation: a prompt's field hides what is typed, and the
// page's text is shown as text. Needs a display; runs under Xvfb.
#include "shell/script_dialogs.h"

#include <gtest/gtest.h>

#include <string>

namespace uvo {
namespace {

class ScriptDialogsTest : public testing::Test {
 protected:
  // Opens GTK once for the whole suite; without a display gtk_init_check returns false and this
  // assertion fails.
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }

  // Destroys a dialog a test left open, as when an assertion returned early. The loop test resets
  // window_ after destroying its own dialog, so nothing is destroyed twice.
  void TearDown() override {
    if (window_.dialog)
      gtk_widget_destroy(window_.dialog);
  }

  ScriptDialogWindow window_;
};

// g_object_get hands back a newly allocated copy of a string property, which is freed here. An
// unset property gives an empty string.
std::string property_text(GtkWidget* dialog, const char* name) {
  gchar* value = nullptr;
  g_object_get(dialog, name, &value, nullptr);
  std::string text = value ? value : "";
  g_free(value);
  return text;
}

bool property_flag(GtkWidget* dialog, const char* name) {
  gboolean value = FALSE;
  g_object_get(dialog, name, &value, nullptr);
  return value;
}

TEST_F(ScriptDialogsTest, EachKindHasItsTitleButtonsAndFieldAndShowsTheTextAsText) {
  struct Case {
    WebKitScriptDialogType type;
    const char* title;
    bool cancel;
    bool field;
  };
  const Case cases[] = {
      {WEBKIT_SCRIPT_DIALOG_ALERT, "Message", false, false},
      {WEBKIT_SCRIPT_DIALOG_CONFIRM, "Question", true, false},
      {WEBKIT_SCRIPT_DIALOG_PROMPT, "Enter text", true, true},
  };
  // The message holds markup and entity characters, which the label must show exactly as written.
  const char* message = "Unpair <b>x</b> & <img src=x>? This cannot be undone.";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    window_ = build_script_dialog(nullptr, c.type, message, "kept");
    GtkDialog* dialog = GTK_DIALOG(window_.dialog);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), c.title);
    EXPECT_EQ(property_text(window_.dialog, "text"), message);
    // With use-markup off, the text is not parsed as markup, which is why the label's text equals
    // the raw message.
    EXPECT_FALSE(property_flag(window_.dialog, "use-markup"));
    EXPECT_NE(gtk_dialog_get_widget_for_response(dialog, GTK_RESPONSE_OK), nullptr);
    EXPECT_EQ(gtk_dialog_get_widget_for_response(dialog, GTK_RESPONSE_CANCEL) != nullptr, c.cancel);
    ASSERT_EQ(window_.entry != nullptr, c.field);
    if (c.field) {
      EXPECT_TRUE(gtk_widget_is_ancestor(window_.entry, window_.dialog));
      // Visibility off hides what is typed in the prompt's field.
      EXPECT_FALSE(gtk_entry_get_visibility(GTK_ENTRY(window_.entry)));
      // The default text given to build_script_dialog fills the field.
      EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(window_.entry)), "kept");
    }
    gtk_widget_destroy(window_.dialog);
    // Reset so that TearDown finds no dialog left to destroy.
    window_ = {};
  }
}

TEST_F(ScriptDialogsTest, EnterInThePromptsFieldAnswersOk) {
  // A null default text leaves the prompt's field empty.
  window_ =
      build_script_dialog(nullptr, WEBKIT_SCRIPT_DIALOG_PROMPT, "Enter a seal phrase", nullptr);
  ASSERT_NE(window_.entry, nullptr);
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(window_.entry)), "");
  gint answered = GTK_RESPONSE_NONE;
  // The unary plus turns the captureless lambda into the plain function pointer that G_CALLBACK
  // casts.
  g_signal_connect(window_.dialog, "response",
                   G_CALLBACK(+[](GtkDialog*, gint response, gpointer data) {
                     *static_cast<gint*>(data) = response;
                   }),
                   &answered);
  gtk_entry_set_text(GTK_ENTRY(window_.entry), "a seal phrase");
  // Activating the field emits the response before this call returns, so answered can be checked
  // right after it.
  gtk_widget_activate(window_.entry);
  EXPECT_EQ(answered, GTK_RESPONSE_OK);
}

}  // namespace
}  // namespace uvo
