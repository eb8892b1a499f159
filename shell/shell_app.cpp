#include "shell/shell_app.h"

#include <cstdio>
#include <cstdlib>

#include "shell/gtk_host.h"
#include "shell/shell_runtime.h"

namespace uvo {

namespace {

void stop_with_error(ShellRuntime& shell, const std::string& title, const std::string& text) {
  std::fprintf(stderr, "UVO: %s: %s\n", title.c_str(), text.c_str());
  show_error_dialog(shell.window, title, text);
  shell.exit_code = 1;
  g_application_quit(G_APPLICATION(shell.app));
}

// Runs once in the first copy of the app. A later launch on the same session
// only activates this copy; the lock covers copies that cannot see each other.
void on_startup(GApplication*, gpointer data) {
  auto& shell = *static_cast<ShellRuntime*>(data);
  // GTK's start-up has set the class from the program's name, capitalised;
  // the desktop entry names the identifier as it is.
  gdk_set_program_class(shell.config.app_identifier.c_str());
  shell.host = std::make_unique<GtkHost>(shell);
  auto dir = shell.host->app_data_dir();
  if (!dir) {
    stop_with_error(shell, "UVO cannot start", dir.error());
    return;
  }
  auto lock = DataDirLock::acquire(*dir);
  if (!lock) {
    stop_with_error(shell, "UVO is already running", lock.error());
    return;
  }
  shell.lock.emplace(std::move(*lock));
  install_app_menu(shell);
}

void on_activate(GApplication*, gpointer data) {
  auto& shell = *static_cast<ShellRuntime*>(data);
  if (shell.exit_code != 0)
    return;
  if (shell.window) {
    gtk_window_present(shell.window);
    return;
  }
  GtkWindow* window = create_main_window(shell);
  gtk_widget_show_all(GTK_WIDGET(window));
  // The start-up step runs before the page can send its first command.
  if (shell.setup.setup) {
    Result<void> ready = shell.setup.setup(*shell.host);
    if (!ready) {
      stop_with_error(shell, "UVO could not start", ready.error());
      gtk_widget_destroy(GTK_WIDGET(window));
      shell.window = nullptr;
      shell.view = nullptr;
      return;
    }
  }
  const std::string page = "uvo://localhost/" + shell.config.window.page;
  webkit_web_view_load_uri(shell.view, page.c_str());
}

// Without --automation, nothing may reach the engine's remote inspector.
void refuse_remote_control(bool automation) {
  if (!automation) {
    g_unsetenv("WEBKIT_INSPECTOR_SERVER");
    g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  }
}

// The desktop matches a window to its entry by the program's name: X's
// WM_CLASS and Wayland's app id come from it. The entry is named after the
// identifier, so the program is too; people still see the product's name.
void name_program(const ShellConfig& config) {
  g_set_prgname(config.app_identifier.c_str());
  g_set_application_name(config.product_name.c_str());
}

GtkApplication* new_application(ShellRuntime& shell, GApplicationFlags flags) {
  GtkApplication* app = gtk_application_new(shell.config.app_identifier.c_str(), flags);
  g_signal_connect(app, "startup", G_CALLBACK(on_startup), &shell);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), &shell);
  return app;
}

}  // namespace

int run_shell(const ShellConfig& config, ShellSetup setup) {
  if (!g_application_id_is_valid(config.app_identifier.c_str())) {
    std::fprintf(stderr, "error while running UVO: invalid application identifier %s\n",
                 config.app_identifier.c_str());
    std::abort();
  }
  refuse_remote_control(setup.automation);
  name_program(config);
  ShellRuntime shell(config, std::move(setup));
  shell.app = new_application(shell, G_APPLICATION_DEFAULT_FLAGS);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(shell.app), nullptr, &error)) {
    // Uniqueness cannot be decided; the data folder's lock still keeps copies apart.
    std::fprintf(stderr, "UVO: running without single-instance check: %s\n", error->message);
    g_clear_error(&error);
    g_object_unref(shell.app);
    shell.app = new_application(shell, G_APPLICATION_NON_UNIQUE);
  }
  // Our own options are parsed already; GApplication sees only the program name.
  char program[] = "uvo";
  char* argv[] = {program, nullptr};
  const int status = g_application_run(G_APPLICATION(shell.app), 1, argv);
  if (shell.window)
    gtk_widget_destroy(GTK_WIDGET(shell.window));
  g_object_unref(shell.app);
  return shell.exit_code != 0 ? shell.exit_code : status;
}

}  // namespace uvo
