// A minimal relay responder on our own Noise link and CBOR codec, for the
// benchmark: it answers every Deliver with a DeliverResult and stores nothing.
// It runs on its own thread until destroyed.
#pragma once

#include <cstdint>
#include <thread>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "x25519.h"

namespace uvo::bench {

class InProcessRelay {
 public:
  explicit InProcessRelay(const KeyPair& key);
  ~InProcessRelay();
  InProcessRelay(const InProcessRelay&) = delete;
  InProcessRelay& operator=(const InProcessRelay&) = delete;

  asio::ip::tcp::endpoint endpoint() const { return endpoint_; }

 private:
  KeyPair key_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  asio::ip::tcp::endpoint endpoint_;
  std::thread thread_;
};

}  // namespace uvo::bench
