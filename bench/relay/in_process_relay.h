// A minimal relay responder on our own Noise link and CBOR codec, for the
// benchmark: it answers every Deliver with a DeliverResult and stores nothing.
// It runs on the caller's io_context, so that client and relay share one
// thread and the measurement sees no thread hand-offs.
#pragma once

#include <cstdint>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "pairing/x25519.h"

namespace uvo::bench {

class InProcessRelay {
 public:
  InProcessRelay(asio::io_context& io, const KeyPair& key);
  InProcessRelay(const InProcessRelay&) = delete;
  InProcessRelay& operator=(const InProcessRelay&) = delete;

  asio::ip::tcp::endpoint endpoint() const { return endpoint_; }
  // Stops accepting; connections already accepted are served to the end.
  void stop() { acceptor_.close(); }

 private:
  KeyPair key_;
  asio::ip::tcp::acceptor acceptor_;
  asio::ip::tcp::endpoint endpoint_;
};

}  // namespace uvo::bench
