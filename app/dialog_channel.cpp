/*
 * Wraps the receiver in shared state that the returned callback owns. The receiver runs once, with
 * the dialog's answer or, when the last copy of the callback is destroyed uncalled, with "channel
 * closed".
 */
#include "app/dialog_channel.h"

#include <atomic>
#include <memory>

namespace uvo {

namespace {

class ChannelState {
 public:
  explicit ChannelState(DialogReceiver receive) : receive_(std::move(receive)) {}
  ChannelState(const ChannelState&) = delete;
  ChannelState& operator=(const ChannelState&) = delete;
  ~ChannelState() {
    if (!delivered_.exchange(true))
      receive_(fail(std::string("channel closed")));
  }

  void deliver(std::optional<DialogAnswer> answer) {
    // The exchange lets only the first of deliver and the destructor reach the receiver.
    if (!delivered_.exchange(true))
      receive_(std::move(answer));
  }

 private:
  DialogReceiver receive_;
  std::atomic<bool> delivered_{false};
};

}  // namespace

DialogCallback dialog_channel(DialogReceiver receive) {
  auto state = std::make_shared<ChannelState>(std::move(receive));
  return [state](std::optional<DialogAnswer> answer) { state->deliver(std::move(answer)); };
}

}  // namespace uvo
