// The page bridge: the injected scripts and the script message channel that
// carries page calls to the command router. Replies reach the page on the
// main thread as JSON text {ok, value} or {ok: false, error}.
#include <atomic>
#include <memory>
#include <string>

#include "shell/bridge_scripts.h"
#include "shell/command_router.h"
#include "shell/gtk_host.h"
#include "shell/main_thread.h"
#include "shell/page_answer.h"
#include "shell/page_call.h"
#include "shell/shell_runtime.h"

namespace uvo {

namespace {

// Answers one page message at most once. resolve, reject and the destructor race on answered_, and
// the first to set it wins. Each send takes its own references to the reply and context, so the
// task posted to the main thread stays valid after this object is gone.
class PageReply final : public Reply {
 public:
  PageReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}

  // A command that drops its last reference without answering still settles the page's promise
  // with an error. The references are released in a posted task, so the release happens on the
  // main thread wherever the last shared_ptr was dropped.
  ~PageReply() override {
    if (!answered_.exchange(true))
      send(R"({"ok":false,"error":"the command ended without an answer"})");
    WebKitScriptMessageReply* reply = reply_;
    JSCContext* context = context_;
    post_to_main([reply, context] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  // exchange(true) returns the previous flag, so only the first answer gets through and later
  // resolve or reject calls are dropped silently.
  void resolve(std::string json_text) override {
    if (answered_.exchange(true))
      return;
    send(page_success(json_text));
  }

  void reject(std::string text) override {
    if (answered_.exchange(true))
      return;
    send(page_failure(text));
  }

 private:
  // The posted task turns the text into a JS string in the page's context, hands it to the engine
  // as the message's return value and then releases the references taken here.
  void send(std::string answer) {
    WebKitScriptMessageReply* reply = webkit_script_message_reply_ref(reply_);
    JSCContext* context = JSC_CONTEXT(g_object_ref(context_));
    post_to_main([reply, context, answer = std::move(answer)] {
      JSCValue* value = jsc_value_new_string(context, answer.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::atomic<bool> answered_{false};
};

// An empty result, when there is no view or no URI yet, never passes is_app_page, so the message
// is treated as foreign.
std::string current_uri(WebKitWebView* view) {
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  return uri ? uri : "";
}

// Returning FALSE leaves a foreign message unanswered: the engine then hands
// its sender an undefined value.
gboolean on_page_message(WebKitUserContentManager*, JSCValue* value,
                         WebKitScriptMessageReply* reply, gpointer data) {
  auto& shell = *static_cast<ShellRuntime*>(data);
  // A value that is not a string leaves text empty (nullopt), which read_page_message refuses as
  // "not a text"; a null C string from JSC becomes "".
  std::optional<std::string> text;
  if (jsc_value_is_string(value)) {
    char* chars = jsc_value_to_string(value);
    text = chars ? chars : "";
    g_free(chars);
  }
  PageMessage message = read_page_message(text, shell.setup.ipc_key, current_uri(shell.view));
  if (message.verdict == PageMessage::Verdict::Foreign)
    return FALSE;
  // The reply object is made only for messages that will be answered. A refused message is
  // rejected at once, and a call hands the shared reply to the router, which owns it from then on.
  auto answer = std::make_shared<PageReply>(reply, jsc_value_get_context(value));
  if (message.verdict == PageMessage::Verdict::Refused) {
    answer->reject(std::move(message.error));
    return TRUE;
  }
  route_page_call(std::move(message.call), std::move(answer), shell.config.access,
                  shell.setup.handler, *shell.host);
  return TRUE;
}

}  // namespace

void install_page_bridge(ShellRuntime& shell, WebKitUserContentManager* content) {
  const char* app_pages[] = {"uvo://localhost/*", nullptr};
  for (const std::string& source : shell.setup.page_scripts) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, app_pages, nullptr);
    webkit_user_content_manager_add_script(content, script);
    // The content manager keeps its own reference to the script, so dropping ours here leaves the
    // script installed.
    webkit_user_script_unref(script);
  }
  const std::string channel(kBridgeChannel);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, channel.c_str(),
                                                                         nullptr);
  g_signal_connect(content, ("script-message-with-reply-received::" + channel).c_str(),
                   G_CALLBACK(on_page_message), &shell);
}

}  // namespace uvo
