/*
 * Checks that built_in_settings returns the relay host, port, key and probe target fixed by the
 * UVO_CONFIGURED_ build macros, and that the 64-character hex key parses into the same bytes.
 */
#include "app/built_in_settings.h"

#include <gtest/gtest.h>

#include "base/hex.h"

namespace uvo {
namespace {

TEST(BuiltInSettings, ValuesComeFromTheBuild) {
  NetworkSettings settings = built_in_settings();
  EXPECT_EQ(settings.relay.host, UVO_CONFIGURED_RELAY_HOST);
  EXPECT_EQ(settings.relay.port, UVO_CONFIGURED_RELAY_PORT);
  ASSERT_EQ(settings.relay.static_pk_hex.size(), 64u);
  auto key = relay_server_static_pk(settings.relay);
  ASSERT_TRUE(key.ok()) << key.error();
  EXPECT_EQ(to_hex(*key), UVO_CONFIGURED_RELAY_KEY_HEX);
  EXPECT_EQ(settings.probe_target, UVO_CONFIGURED_PROBE_TARGET);
}

}  // namespace
}  // namespace uvo
