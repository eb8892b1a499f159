// Where the commands reach the network: the one relay, and the address that
// the local-address probe routes towards. The app takes them from its build
// (built_in_settings.h); tests hand in a relay and a probe target on
// 127.0.0.1.
#pragma once

#include <string>

#include "relay/relay_settings.h"

namespace uvo {

struct NetworkSettings {
  RelaySettings relay;
  // "IPV4:PORT"; the probe sends nothing to it.
  std::string probe_target;
};

}  // namespace uvo
