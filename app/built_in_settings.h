// The network settings this program was built with. Each program links one
// definition: the app the values of its CMake cache variables, the test app
// those of the loopback test relay.
#pragma once

#include "app/network_settings.h"

namespace uvo {

NetworkSettings built_in_settings();

}  // namespace uvo
