/*
 * Keeps weak references to the running responders. Each responder is reached by posting to its
 * strand, never from the calling thread. Expired entries are pruned on each enter, and the set's
 * stopping flag seeds each new stop, so stop_all also covers responders that enter later.
 */
#include "app/responder_set.h"

#include <algorithm>

#include <asio/post.hpp>

namespace uvo {

void ResponderStop::stop(std::optional<std::string> reason) {
  // A repeated stop changes nothing, so the first reason stands.
  if (stopped_)
    return;
  stopped_ = true;
  reason_ = std::move(reason);
  timer_.cancel();
}

std::shared_ptr<ResponderStop> ResponderSet::enter(ResponderStrand strand) {
  std::lock_guard lock(mutex_);
  std::erase_if(running_, [](const auto& entry) { return entry.expired(); });
  auto stop = std::make_shared<ResponderStop>(std::move(strand), stopping_);
  running_.push_back(stop);
  return stop;
}

// Under the lock.
std::vector<std::shared_ptr<ResponderStop>> ResponderSet::live_responders() {
  std::vector<std::shared_ptr<ResponderStop>> live;
  for (const auto& entry : running_)
    if (auto stop = entry.lock())
      live.push_back(std::move(stop));
  return live;
}

void ResponderSet::stop_all() {
  std::vector<std::shared_ptr<ResponderStop>> live;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    live = live_responders();
    // The list can be dropped here: every live stop is about to be posted a stop, and any later
    // entry starts out stopped.
    running_.clear();
  }
  for (auto& stop : live)
    asio::post(stop->strand(), [stop] { stop->stop(); });
}

void ResponderSet::end_all(const std::string& reason) {
  std::vector<std::shared_ptr<ResponderStop>> live;
  {
    std::lock_guard lock(mutex_);
    live = live_responders();
  }
  for (auto& stop : live)
    asio::post(stop->strand(), [stop, reason] { stop->stop(reason); });
}

}  // namespace uvo
