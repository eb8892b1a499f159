/*
 * Turns a launch's argument list into options: automation on or off and a keychain backend. With
 * no arguments, automation is off and the backend is SecretService. "--keychain memory" picks the
 * memory backend. Anything else is refused with a text naming the fault.
 */
#include "app/launch_options.h"

#include <gtest/gtest.h>

namespace uvo {
namespace {

TEST(LaunchOptions, DefaultsToNoAutomationAndTheSystemKeychain) {
  auto options = parse_launch_options({});
  ASSERT_TRUE(options.ok());
  EXPECT_FALSE(options->automation);
  EXPECT_EQ(options->keychain, KeychainBackend::SecretService);
}

TEST(LaunchOptions, ReadsAutomationAndTheMemoryKeychain) {
  auto options = parse_launch_options({"--keychain", "memory", "--automation"});
  ASSERT_TRUE(options.ok());
  EXPECT_TRUE(options->automation);
  EXPECT_EQ(options->keychain, KeychainBackend::Memory);
}

// Three faults each have their own text: an unknown flag, "--keychain" given last with no value
// after it, and a keychain name other than system or memory.
TEST(LaunchOptions, RefusesWhatItDoesNotKnow) {
  EXPECT_EQ(parse_launch_options({"--verbose"}).error(), "unknown option: --verbose");
  EXPECT_EQ(parse_launch_options({"--keychain"}).error(),
            "--keychain needs a value: system or memory");
  EXPECT_EQ(parse_launch_options({"--keychain", "file"}).error(),
            "unknown keychain: file (use system or memory)");
}

}  // namespace
}  // namespace uvo
