// The worker threads that run command tasks: an Asio thread pool. Blocking
// work is posted to it; network work runs as coroutines on its executor, so a
// task that waits on a socket holds no thread. Dialog answers come back
// through a weak handle, so a dialog that answers while the application shuts
// down finds no pool rather than a destroyed one.
#pragma once

#include <functional>
#include <memory>

#include <asio/any_io_executor.hpp>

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
  // Where coroutines and sockets of command tasks run.
  asio::any_io_executor executor();
  // Waits for the queued work to end; nothing posted afterwards runs.
  void join();

 private:
  std::unique_ptr<asio::thread_pool> pool_;
};

// Posts onto the pool while it lives; runs the work inline once it is gone.
void post_or_run(const std::weak_ptr<WorkerPool>& pool, std::function<void()> work);

}  // namespace uvo
