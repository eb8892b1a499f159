#include "app/responder_set.h"

#include <algorithm>

#include <asio/post.hpp>

namespace uvo {

void ResponderStop::stop() {
  stopped_ = true;
  timer_.cancel();
}

std::shared_ptr<ResponderStop> ResponderSet::enter(ResponderStrand strand) {
  std::lock_guard lock(mutex_);
  std::erase_if(running_, [](const auto& entry) { return entry.expired(); });
  auto stop = std::make_shared<ResponderStop>(std::move(strand), stopping_);
  running_.push_back(stop);
  return stop;
}

void ResponderSet::stop_all() {
  std::vector<std::shared_ptr<ResponderStop>> live;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (const auto& entry : running_)
      if (auto stop = entry.lock())
        live.push_back(std::move(stop));
    running_.clear();
  }
  for (auto& stop : live)
    asio::post(stop->strand(), [stop] { stop->stop(); });
}

}  // namespace uvo
