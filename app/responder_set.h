// The pairing responders that are still running. Each responder runs on its
// own strand and waits on its own timer; the runtime stops them all before it
// joins its worker pool, so that an invite nobody answers never holds up the
// shutdown. A responder told to stop ends without reporting anything, as it
// would when the process ends; one that is ended with a reason (its invite
// names a key that the device no longer holds) reports that as its failure.
//
// Threads: enter and stop_all from any thread; a ResponderStop's members only
// on its strand.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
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
  // What the responder reports as it ends; nothing when it ends quietly.
  const std::optional<std::string>& reason() const { return reason_; }
  void stop(std::optional<std::string> reason = std::nullopt);

 private:
  ResponderStrand strand_;
  asio::steady_timer timer_;
  bool stopped_;
  std::optional<std::string> reason_;
};

class ResponderSet {
 public:
  // The stop of a new responder on `strand`; stopped already once the set is.
  std::shared_ptr<ResponderStop> enter(ResponderStrand strand);
  // Stops every responder still running, and every one that enters later.
  void stop_all();
  // Ends every responder still running with `reason`; later ones run.
  void end_all(const std::string& reason);

 private:
  std::mutex mutex_;
  bool stopping_ = false;
  std::vector<std::weak_ptr<ResponderStop>> running_;

  std::vector<std::shared_ptr<ResponderStop>> live_responders();
};

}  // namespace uvo
