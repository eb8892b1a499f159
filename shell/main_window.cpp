// The window "main": its size and icon, the web view inside it, the refusal
// of navigation away from the app, and the application menu.
#include "shell/page_call.h"
#include "shell/shell_runtime.h"

namespace uvo {

namespace {

// The page may navigate only within the app; new windows are refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  // Returning TRUE tells WebKit the decision was handled; FALSE for other types, such as response
  // decisions, leaves them to WebKit's default.
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // A navigation with no URI is ignored as well.
      if (uri && is_app_page(uri))
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

// Returning null from the create signal means no new view is opened.
GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

// Returning TRUE stops WebKit's own context menu from showing.
gboolean suppress_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                               gpointer) {
  return TRUE;
}

// The session gets the existing view, so a WebDriver session drives the one window instead of
// opening another.
WebKitWebView* hand_view_to_automation(WebKitAutomationSession*, gpointer data) {
  return static_cast<ShellRuntime*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto& shell = *static_cast<ShellRuntime*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  // The session reports the product name from the config.
  webkit_application_info_set_name(info, shell.config.product_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(hand_view_to_automation), &shell);
}

// The window manager gets a few ready sizes instead of four megabytes; they
// were scaled when the program was built, so nothing is scaled here.
void set_window_icon(GtkWindow* window, std::span<const IconImage> icon_sizes) {
  GList* sizes = nullptr;
  for (const IconImage& icon : icon_sizes) {
    // Images whose byte count does not match are skipped; a 48 by 48 icon needs 48 × 48 × 4 = 9216
    // bytes.
    if (icon.rgba.size() != static_cast<size_t>(icon.width) * icon.height * 4)
      continue;
    // The pixbuf wraps the embedded bytes without copying and with no free function, which holds
    // because those bytes live for the whole process.
    sizes = g_list_append(
        sizes, gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                        icon.height, icon.width * 4, nullptr, nullptr));
  }
  // The window takes its own references to the pixbufs, so the list and this function's references
  // are dropped right after.
  gtk_window_set_icon_list(window, sizes);
  g_list_free_full(sizes, g_object_unref);
}

WebKitWebView* create_web_view(ShellRuntime& shell) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  // Under automation the engine grants the camera without asking the user;
  // its mock camera stands in then, so that a test never films the room.
  webkit_settings_set_enable_mock_capture_devices(settings, shell.setup.automation);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The bridge goes into the content manager before the view is built from it.
  install_page_bridge(shell, content);
  // The web context and the automation flag are construct-only properties, so they are set at
  // creation.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.web_context,
                                            "settings", settings, "user-content-manager", content,
                                            "is-controlled-by-automation",
                                            shell.setup.automation ? TRUE : FALSE, nullptr));
  // The view holds its own references to the settings and the content manager.
  g_object_unref(settings);
  g_object_unref(content);
  // Each handler gets the shell's address, so the ShellRuntime must outlive the view.
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
  g_signal_connect(view, "create", G_CALLBACK(refuse_new_view), &shell);
  g_signal_connect(view, "context-menu", G_CALLBACK(suppress_context_menu), &shell);
  return view;
}

}  // namespace

GtkWindow* create_main_window(ShellRuntime& shell) {
  const WindowSettings& window_settings = shell.config.window;
  // Ephemeral: the page keeps nothing across runs (sessionStorage only) and
  // the native stores hold the rest, so the engine writes no website data or
  // cache, which it would name after the program, not the app's identifier.
  shell.web_context = webkit_web_context_new_ephemeral();
  // The page scheme is registered on the new context before the view that loads from it is
  // created.
  register_page_scheme(shell);
  // Automation is allowed on the context only when the launch flag asks for it, and the session
  // handler is connected only then.
  webkit_web_context_set_automation_allowed(shell.web_context, shell.setup.automation);
  if (shell.setup.automation)
    g_signal_connect(shell.web_context, "automation-started", G_CALLBACK(on_automation_started),
                     &shell);

  GtkWindow* window = GTK_WINDOW(gtk_application_window_new(shell.app));
  gtk_widget_set_name(GTK_WIDGET(window), window_settings.label.c_str());
  gtk_window_set_title(window, window_settings.title.c_str());
  gtk_window_set_default_size(window, window_settings.width, window_settings.height);
  // Only the minimum size is given as a hint; the window stays resizable above it.
  GdkGeometry limits{};
  limits.min_width = window_settings.min_width;
  limits.min_height = window_settings.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  set_window_icon(window, shell.config.icon_sizes);

  shell.window = window;
  shell.view = create_web_view(shell);
  install_script_dialogs(shell);
  install_media_permission(shell);
  // The view fills the window as its single child.
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(shell.view));
  return window;
}

namespace {

// Maps the activated action's name to the matching WebKit editing command; with no view yet it
// does nothing.
void run_editing_command(GSimpleAction* action, GVariant*, gpointer data) {
  auto& shell = *static_cast<ShellRuntime*>(data);
  const char* name = g_action_get_name(G_ACTION(action));
  static const std::pair<const char*, const char*> kCommands[] = {
      {"undo", WEBKIT_EDITING_COMMAND_UNDO},   {"redo", WEBKIT_EDITING_COMMAND_REDO},
      {"cut", WEBKIT_EDITING_COMMAND_CUT},     {"copy", WEBKIT_EDITING_COMMAND_COPY},
      {"paste", WEBKIT_EDITING_COMMAND_PASTE}, {"select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL},
  };
  for (const auto& [action_name, command] : kCommands) {
    if (shell.view && g_str_equal(name, action_name))
      webkit_web_view_execute_editing_command(shell.view, command);
  }
}

void quit_app(GSimpleAction*, GVariant*, gpointer data) {
  // Quitting the application ends its main loop.
  g_application_quit(G_APPLICATION(static_cast<ShellRuntime*>(data)->app));
}

}  // namespace

void install_app_menu(ShellRuntime& shell) {
  // The actions are added to the application itself, which is why the menu and the accelerators
  // name them with the "app." prefix.
  static const char* kEditActions[] = {"undo", "redo", "cut", "copy", "paste", "select-all"};
  GSimpleAction* quit = g_simple_action_new("quit", nullptr);
  g_signal_connect(quit, "activate", G_CALLBACK(quit_app), &shell);
  g_action_map_add_action(G_ACTION_MAP(shell.app), G_ACTION(quit));
  // The action map keeps its own reference, so this one is dropped.
  g_object_unref(quit);
  for (const char* name : kEditActions) {
    GSimpleAction* action = g_simple_action_new(name, nullptr);
    g_signal_connect(action, "activate", G_CALLBACK(run_editing_command), &shell);
    g_action_map_add_action(G_ACTION_MAP(shell.app), G_ACTION(action));
    g_object_unref(action);
  }

  // The bar holds a submenu named after the product with Quit, and an Edit submenu with undo and
  // redo in one section and the clipboard commands in another.
  GMenu* bar = g_menu_new();
  GMenu* app_menu = g_menu_new();
  g_menu_append(app_menu, "_Quit", "app.quit");
  g_menu_append_submenu(bar, shell.config.product_name.c_str(), G_MENU_MODEL(app_menu));
  GMenu* edit = g_menu_new();
  GMenu* history = g_menu_new();
  g_menu_append(history, "_Undo", "app.undo");
  g_menu_append(history, "_Redo", "app.redo");
  GMenu* clipboard = g_menu_new();
  g_menu_append(clipboard, "Cu_t", "app.cut");
  g_menu_append(clipboard, "_Copy", "app.copy");
  g_menu_append(clipboard, "_Paste", "app.paste");
  g_menu_append(clipboard, "Select _All", "app.select-all");
  g_menu_append_section(edit, nullptr, G_MENU_MODEL(history));
  g_menu_append_section(edit, nullptr, G_MENU_MODEL(clipboard));
  g_menu_append_submenu(bar, "_Edit", G_MENU_MODEL(edit));
  // The application keeps its own reference to the bar, so all five menus are released here.
  gtk_application_set_menubar(shell.app, G_MENU_MODEL(bar));
  for (GMenu* menu : {bar, app_menu, edit, history, clipboard})
    g_object_unref(menu);

  // <Primary> is the platform's main modifier, Control on Linux.
  static const std::pair<const char*, const char*> kAccels[] = {
      {"app.quit", "<Primary>q"},        {"app.undo", "<Primary>z"},
      {"app.redo", "<Primary><Shift>z"}, {"app.cut", "<Primary>x"},
      {"app.copy", "<Primary>c"},        {"app.paste", "<Primary>v"},
      {"app.select-all", "<Primary>a"},
  };
  for (const auto& [action, accel] : kAccels) {
    // The accelerator list must end with a null entry.
    const char* accels[] = {accel, nullptr};
    gtk_application_set_accels_for_action(shell.app, action, accels);
  }
}

}  // namespace uvo
