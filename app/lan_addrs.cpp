#include "app/lan_addrs.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace uvo {

namespace {

sockaddr_in ipv4(std::uint32_t host_order_address, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(host_order_address);
  address.sin_port = htons(port);
  return address;
}

// The local IPv4 address of a UDP socket connected to `target`.
std::optional<std::uint32_t> probe_local_address(const SocketAddr& target) {
  if (!target.address().is_v4())
    return std::nullopt;
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return std::nullopt;
  std::optional<std::uint32_t> found;
  sockaddr_in any = ipv4(INADDR_ANY, 0);
  sockaddr_in to = ipv4(target.address().to_v4().to_uint(), target.port());
  int connected = -1;
  // Connecting a UDP socket only fixes its route and local address; the connect is retried while a
  // signal interrupts it.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0) {
    do {
      connected = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    } while (connected != 0 && errno == EINTR);
  }
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (connected == 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
      local.sin_family == AF_INET)
    found = ntohl(local.sin_addr.s_addr);
  ::close(fd);
  return found;
}

bool reachable_from_lan(std::uint32_t address) {
  return address != INADDR_ANY && (address >> 24) != 127;
}

}  // namespace

std::vector<SocketAddr> discover_lan_addrs(std::uint16_t port, std::string_view probe_target) {
  std::optional<std::uint32_t> local;
  if (auto target = parse_socket_addr(probe_target))
    local = probe_local_address(*target);
  std::uint32_t address = local && reachable_from_lan(*local) ? *local : INADDR_LOOPBACK;
  return {SocketAddr(asio::ip::address_v4(address), port)};
}

}  // namespace uvo
