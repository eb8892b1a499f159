// The address under which this machine is reachable on the LAN, for the
// invite: the local address that the system would send from towards the
// probe target, found with a connected UDP socket, which sends nothing.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "pairing/invite_addr.h"

namespace uvo {

// Exactly one IPv4 address with `port`: the probed one, or 127.0.0.1 when the
// probe fails or finds only 0.0.0.0 or a loopback address. `probe_target` is
// "IPV4:PORT"; one that does not parse fails the probe.
std::vector<SocketAddr> discover_lan_addrs(std::uint16_t port, std::string_view probe_target);

}  // namespace uvo
