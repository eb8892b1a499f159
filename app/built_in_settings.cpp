#include "app/built_in_settings.h"

#include <cstdint>
#include <string_view>

// Each program compiles this unit with its own values (uvo_network_settings
// in app/CMakeLists.txt), so that programs differing only in their relay
// share every other object.
#if !defined(UVO_RELAY_HOST) || !defined(UVO_RELAY_PORT) || !defined(UVO_RELAY_STATIC_PK_HEX) || \
    !defined(UVO_PROBE_TARGET)
#error "built_in_settings.cpp needs the network settings as compile definitions"
#endif

namespace uvo {

inline constexpr std::string_view DEFAULT_RELAY_HOST = UVO_RELAY_HOST;
inline constexpr std::uint16_t DEFAULT_RELAY_PORT = UVO_RELAY_PORT;
inline constexpr std::string_view RELAY_SERVER_STATIC_PK_HEX = UVO_RELAY_STATIC_PK_HEX;
inline constexpr std::string_view LOCAL_ADDR_PROBE_TARGET = UVO_PROBE_TARGET;

NetworkSettings built_in_settings() {
  return NetworkSettings{RelaySettings{std::string(DEFAULT_RELAY_HOST), DEFAULT_RELAY_PORT,
                                       std::string(RELAY_SERVER_STATIC_PK_HEX)},
                         std::string(LOCAL_ADDR_PROBE_TARGET)};
}

}  // namespace uvo
