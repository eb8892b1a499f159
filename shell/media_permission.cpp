// The page's camera request: the user decides in a native dialog that says
// what the camera is for. The page asks only for video, to read a pairing QR
// code; a request for the microphone is refused without asking. Every other
// permission is left to the engine, which refuses it.
#include "shell/shell_runtime.h"

namespace uvo {

namespace {

constexpr const char* kCameraUsage = "UVO uses the camera only to read a pairing QR code.";

void on_camera_answer(GtkDialog* dialog, gint response, gpointer data) {
  auto* request = static_cast<WebKitPermissionRequest*>(data);
  if (response == GTK_RESPONSE_ACCEPT)
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  g_object_unref(request);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void ask_for_camera(ShellRuntime& shell, WebKitPermissionRequest* request) {
  GtkWidget* dialog = gtk_message_dialog_new(
      shell.window, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", "Allow UVO to use the camera?");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", kCameraUsage);
  gtk_window_set_title(GTK_WINDOW(dialog), "Camera access");
  gtk_dialog_add_button(GTK_DIALOG(dialog), "_Don't Allow", GTK_RESPONSE_REJECT);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "_Allow", GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
  g_signal_connect(dialog, "response", G_CALLBACK(on_camera_answer), g_object_ref(request));
  gtk_widget_show_all(dialog);
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request))
    return FALSE;
  auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
  if (webkit_user_media_permission_is_for_audio_device(media) ||
      !webkit_user_media_permission_is_for_video_device(media)) {
    webkit_permission_request_deny(request);
    return TRUE;
  }
  ask_for_camera(*static_cast<ShellRuntime*>(data), request);
  return TRUE;
}

}  // namespace

void install_media_permission(ShellRuntime& shell) {
  g_signal_connect(shell.view, "permission-request", G_CALLBACK(on_permission_request), &shell);
}

}  // namespace uvo
