// The outgoing connections of the pairing commands. Each connection, from its
// connect through the handshake to the last message, runs within one time
// bound (so does a connection that a pairing responder has accepted); a step
// that runs out of it fails with PairingError Io "timed out after {timeout}". Addresses are tried
// in order, each with a bound of its own, and only one that does not parse or does not connect
// moves on to the next.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "base/result.h"
#include "pairing/noise_deadline.h"
#include "pairing/noise_link.h"
#include "pairing/pairing_error.h"

namespace uvo {

class LinkBound {
 public:
  // Starts now.
  explicit LinkBound(std::chrono::steady_clock::duration timeout);

  const Deadline& deadline() const { return deadline_; }
  // A time-out as "timed out after 30 s"; any other error as it is.
  PairingError explain(PairingError error) const;

 private:
  std::chrono::steady_clock::duration timeout_;
  Deadline deadline_;
};

struct OutgoingLink {
  asio::ip::tcp::socket socket;
  LinkBound bound;  // the rest of the exchange runs within it
};

// Connects to the first address text that parses and accepts. Fails with why
// the last one failed: "bad addr {text}: {parse error}", "{text}: {system
// error or time-out}", or "no addrs" for an empty list.
asio::awaitable<Result<OutgoingLink>> connect_first(const std::vector<std::string>& addrs,
                                                    std::chrono::steady_clock::duration timeout);

struct InitiatorLink {
  NoiseStream stream;
  LinkBound bound;
};

// Connects as connect_first does, its failure text after `unreachable`, and
// runs the handshake as the initiator that expects the responder's key.
asio::awaitable<Result<InitiatorLink>> open_initiator_link(
    const std::vector<std::string>& addrs, std::chrono::steady_clock::duration timeout,
    const KeyPair& own, const Key32& responder, std::string_view unreachable);

}  // namespace uvo
