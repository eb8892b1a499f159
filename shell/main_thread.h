// Carrying work to the GTK main thread. GTK objects are touched only there.
#pragma once

#include <glib.h>

#include <functional>
#include <future>
#include <memory>
#include <utility>

namespace uvo {

// Runs `work` on the main thread, later if called from another thread.
inline void post_to_main(std::function<void()> work) {
  auto* boxed = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Runs `work` on the main thread and waits for its result.
template <class T>
T call_on_main(std::function<T()> work) {
  if (g_main_context_is_owner(g_main_context_default()))
    return work();
  auto done = std::make_shared<std::promise<T>>();
  std::future<T> result = done->get_future();
  post_to_main([work = std::move(work), done] { done->set_value(work()); });
  return result.get();
}

}  // namespace uvo
