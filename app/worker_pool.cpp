/*
 * Wraps an Asio thread pool held by pointer, so the header needs only a forward declaration of it.
 */
#include "app/worker_pool.h"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace uvo {

WorkerPool::WorkerPool(unsigned threads) : pool_(std::make_unique<asio::thread_pool>(threads)) {}

// Destruction joins, so queued work ends before the pool is freed.
WorkerPool::~WorkerPool() {
  join();
}

void WorkerPool::post(std::function<void()> work) {
  asio::post(*pool_, std::move(work));
}

asio::any_io_executor WorkerPool::executor() {
  return pool_->get_executor();
}

void WorkerPool::join() {
  pool_->join();
}

// lock() fails once the last owner has released the pool, and the work then runs on the calling
// thread.
void post_or_run(const std::weak_ptr<WorkerPool>& pool, std::function<void()> work) {
  if (auto alive = pool.lock())
    alive->post(std::move(work));
  else
    work();
}

}  // namespace uvo
