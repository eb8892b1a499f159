#include "built_in_settings.h"

#include <cstdint>
#include <string_view>

#include "build_settings.h"

namespace uvo {

inline constexpr std::string_view DEFAULT_RELAY_HOST = build::kRelayHost;
inline constexpr std::uint16_t DEFAULT_RELAY_PORT = build::kRelayPort;
inline constexpr std::string_view RELAY_SERVER_STATIC_PK_HEX = build::kRelayStaticPkHex;
inline constexpr std::string_view LOCAL_ADDR_PROBE_TARGET = build::kLocalAddrProbeTarget;

NetworkSettings built_in_settings() {
  return NetworkSettings{RelaySettings{std::string(DEFAULT_RELAY_HOST), DEFAULT_RELAY_PORT,
                                       std::string(RELAY_SERVER_STATIC_PK_HEX)},
                         std::string(LOCAL_ADDR_PROBE_TARGET)};
}

}  // namespace uvo
