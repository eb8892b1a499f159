// The pairing responders that are still running. Each responder runs on its
// own strand and waits on its own timer; the runtime stops them all before it
// joins its worker pool, so that an invite nobody answers never holds up the
// shutdown. A responder told to stop ends without reporting anything, as it
// would when the process ends.
//
// Threads: enter and stop_all from any thread; a ResponderStop's members only
// on its strand.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

namespace uvo {

using ResponderStrand = asio::strand<asio::any_io_executor>;

// How one responder learns that it must stop: the stop sets the flag and
// wakes the timer on which the responder waits.
class ResponderStop {
 public:
  ResponderStop(ResponderStrand strand, bool stopped)
      : strand_(std::move(strand)), timer_(strand_), stopped_(stopped) {}

  const ResponderStrand& strand() const { return strand_; }
  asio::steady_timer& timer() { return timer_; }
  bool stopped() const { return stopped_; }
  void stop();

 private:
  ResponderStrand strand_;
  asio::steady_timer timer_;
  bool stopped_;
};

class ResponderSet {
 public:
  // The stop of a new responder on `strand`; stopped already once the set is.
  std::shared_ptr<ResponderStop> enter(ResponderStrand strand);
  // Stops every responder still running, and every one that enters later.
  void stop_all();

 private:
  std::mutex mutex_;
  bool stopping_ = false;
  std::vector<std::weak_ptr<ResponderStop>> running_;
};

}  // namespace uvo
