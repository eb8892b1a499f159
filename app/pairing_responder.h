// run_pairing_responder: the responder side of one pairing. It waits for the
// single connection that its invite announces, runs the Noise XK responder,
// sends this device's Identity, receives the initiator's, stores the
// initiator as a new peer without addresses and reports the outcome as the
// event "pairing://complete". Its listener serves one connection, whatever
// comes of it, and closes as soon as that connection is accepted.
//
// It stops waiting for a connection once its invite can no longer be
// accepted (the invite's expiry plus the timing's margin), and an accepted
// connection must finish within the link timeout; both end in the "error"
// form of the event. Stopped with the runtime, it reports nothing; ended by
// an identity import, it reports that the identity changed.
//
// The task owns everything it uses but the host and the peer state, which
// outlive the runtime that runs it.
#pragma once

#include <memory>
#include <string>

#include <asio/ip/tcp.hpp>

#include "app/managed_states.h"
#include "app/pairing_timing.h"
#include "app/responder_set.h"
#include "base/iso8601.h"
#include "pairing/x25519.h"
#include "shell/host.h"

namespace uvo {

inline constexpr const char* kPairingCompleteEvent = "pairing://complete";

struct ResponderJob {
  asio::ip::tcp::acceptor listener;  // bound, listening, on the stop's strand
  KeyPair own;
  std::string name;
  std::string device;
  Timestamp expires_at;  // the invite's
  std::string expires_at_text;
  Host& host;
  std::shared_ptr<PeerState> state;
  PairingTiming timing;
  std::shared_ptr<ResponderStop> stop;
};

// Starts the task on its stop's strand; nothing waits for it.
void start_pairing_responder(ResponderJob job);

}  // namespace uvo
