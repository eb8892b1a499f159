/* The yardstick for the shell's benchmarks: a bare WebKitGTK window that
 * loads an empty page from a custom scheme.
 *   bare_webkit startup      prints the monotonic time (ns) at which the page has
 *                            started (see page_started.h)
 *   bare_webkit startup DIR  the same for the page whose files lie in DIR
 *   bare_webkit eval N     prints the ns taken by N evaluate_javascript round trips
 *   bare_webkit paint      shows the empty page until it is ended (first_paint
 *                          watches it)
 * The window opens at the centre of the screen, as UVO's does.
 */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <webkit2/webkit2.h>

#include "bench/shell/page_started.h"

static long long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

static const char kPage[] =
    "<!DOCTYPE html><html><head><title>bare</title></head><body></body></html>";
static int rounds_left;
static long long eval_started;

static const char* page_dir;

static const char* mime_of(const char* path) {
  if (g_str_has_suffix(path, ".js"))
    return "text/javascript";
  if (g_str_has_suffix(path, ".css"))
    return "text/css";
  return "text/html";
}

static void serve(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  if (page_dir) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    gchar* file = g_build_filename(page_dir, strcmp(path, "/") == 0 ? "index.html" : path, NULL);
    gchar* text = NULL;
    gsize size = 0;
    if (!g_file_get_contents(file, &text, &size, NULL)) {
      text = g_strdup("");
      size = 0;
    }
    GInputStream* stream = g_memory_input_stream_new_from_data(text, (gssize)size, g_free);
    webkit_uri_scheme_request_finish(request, stream, (gint64)size, mime_of(file));
    g_object_unref(stream);
    g_free(file);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, NULL);
  webkit_uri_scheme_request_finish(request, stream, sizeof kPage - 1, "text/html");
  g_object_unref(stream);
}

static void next_round(WebKitWebView* view);

static void round_done(GObject* view, GAsyncResult* result, gpointer data) {
  (void)data;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, NULL);
  if (value)
    g_object_unref(value);
  next_round(WEBKIT_WEB_VIEW(view));
}

static void next_round(WebKitWebView* view) {
  if (rounds_left-- == 0) {
    printf("%lld\n", now_ns() - eval_started);
    fflush(stdout);
    exit(0);
  }
  webkit_web_view_evaluate_javascript(view, "1", -1, NULL, NULL, NULL, round_done, NULL);
}

static int painting;

static void on_loaded(WebKitUserContentManager* content, JSCValue* value, gpointer data) {
  (void)content;
  (void)value;
  if (painting)
    return;
  if (rounds_left < 0) {
    printf("%lld\n", now_ns());
    fflush(stdout);
    exit(0);
  }
  eval_started = now_ns();
  next_round(WEBKIT_WEB_VIEW(data));
}

int main(int argc, char** argv) {
  rounds_left = argc > 2 && strcmp(argv[1], "eval") == 0 ? atoi(argv[2]) : -1;
  page_dir = argc > 2 && strcmp(argv[1], "startup") == 0 ? argv[2] : NULL;
  painting = argc > 1 && strcmp(argv[1], "paint") == 0;
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "bare", serve, NULL, NULL);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "loaded");
  WebKitUserScript* script = webkit_user_script_new(
      BENCH_PAGE_STARTED_SCRIPT("webkit.messageHandlers.loaded.postMessage(1);"),
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL,
      NULL);
  webkit_user_content_manager_add_script(content, script);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 820);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, NULL));
  g_signal_connect(content, "script-message-received::loaded", G_CALLBACK(on_loaded), view);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/");
  gtk_main();
  return 1;
}
