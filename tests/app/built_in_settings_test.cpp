#include "built_in_settings.h"

#include <gtest/gtest.h>

namespace uvo {
namespace {

TEST(BuiltInSettings, ValuesComeFromTheBuild) {
  NetworkSettings settings = built_in_settings();
  EXPECT_EQ(settings.relay.host, "relay.talmo-vault.test");
  EXPECT_EQ(settings.relay.port, 7892);
  ASSERT_EQ(settings.relay.static_pk_hex.size(), 64u);
  auto key = relay_server_static_pk(settings.relay);
  ASSERT_TRUE(key.ok()) << key.error();
  EXPECT_EQ(key->at(0), 0x3b);
  EXPECT_EQ(key->at(31), 0x29);
  EXPECT_EQ(settings.probe_target, "192.0.2.1:80");
}

}  // namespace
}  // namespace uvo
