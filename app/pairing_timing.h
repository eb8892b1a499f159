// The clock and the time bounds of pairing and direct sends, and how long a
// command waits for the keychain. The app runs on the defaults; tests shorten
// the bounds and set the clock.
#pragma once

#include <chrono>
#include <functional>

#include "base/iso8601.h"
#include "pairing/invite.h"
#include "pairing/keychain.h"

namespace uvo {

struct PairingTiming {
  // Each outgoing pairing or direct-send connection, from its connect through
  // the handshake to its last message, and each connection a responder has
  // accepted: a peer that stalls costs no more than this.
  std::chrono::steady_clock::duration link_timeout = std::chrono::seconds(30);
  // A responder stops waiting this long after its invite's expiry, when no
  // initiator accepts the invite any more.
  std::chrono::seconds responder_margin{kInviteGraceSeconds};
  // How often a waiting responder reads the wall clock again. The wall clock
  // decides, as it does for the initiator, so time asleep counts too.
  std::chrono::steady_clock::duration clock_recheck = std::chrono::seconds(60);
  // The wall clock that invites are made and checked against.
  std::function<Timestamp()> now = [] { return Timestamp::now(); };
  // A command's keychain work, from the moment it asks: its wait behind
  // other commands' keychain work and its own calls, but for a prompt that
  // the keyring shows its user.
  std::chrono::steady_clock::duration keychain_wait = kKeychainWait;
};

}  // namespace uvo
