// The worker threads that run command tasks: an Asio thread pool. Dialog
// answers come back through a weak handle, so a dialog that answers while
// the application shuts down finds no pool rather than a destroyed one.
#pragma once

#include <functional>
#include <memory>

namespace asio {
class thread_pool;
}

namespace uvo {

class WorkerPool {
 public:
  explicit WorkerPool(unsigned threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void post(std::function<void()> work);
  // Waits for the queued work to end; nothing posted afterwards runs.
  void join();

 private:
  std::unique_ptr<asio::thread_pool> pool_;
};

// Posts onto the pool while it lives; runs the work inline once it is gone.
void post_or_run(const std::weak_ptr<WorkerPool>& pool, std::function<void()> work);

}  // namespace uvo
