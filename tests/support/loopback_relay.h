// The Python loopback relay (loopback_relay.py) as a test fixture: started on a
// free port of 127.0.0.1 with a static key the test knows, told to misbehave
// through its control pipe, stopped when the fixture goes away.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include <sys/types.h>

#include "pairing/x25519.h"
#include "relay/relay_settings.h"

namespace uvo::test {

class LoopbackRelay {
 public:
  explicit LoopbackRelay(const KeyPair& relay_key);
  ~LoopbackRelay();
  LoopbackRelay(const LoopbackRelay&) = delete;
  LoopbackRelay& operator=(const LoopbackRelay&) = delete;

  std::uint16_t port() const { return port_; }
  // Settings that point a client at this relay and pin its key.
  RelaySettings settings() const;

  // Sends one control object, e.g. R"({"fault":"stall"})"; returns the answer line.
  std::string control(const std::string& json_line);
  void set_fault(const std::string& fault_json) { control(fault_json); }
  // How many request frames the relay has received.
  int requests();

 private:
  pid_t pid_ = -1;
  std::FILE* to_relay_ = nullptr;
  std::FILE* from_relay_ = nullptr;
  std::uint16_t port_ = 0;
  Key32 public_key_{};
};

}  // namespace uvo::test
