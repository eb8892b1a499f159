/*
 * Checks the exact text that RelayError::display gives for each kind of error, including a
 * PairingError nested inside a relay error, a code and message that are both empty, and the cut
 * applied to a code or message sent by the relay.
 */
#include "relay/relay_error.h"

#include <gtest/gtest.h>

namespace uvo {
namespace {

TEST(RelayError, DisplayTexts) {
  // Each pair is an error and its exact display text. The 257-character code and the
  // 60000-character message each keep only their first 256 characters, followed by the same
  // three-byte marker. Empty fields still keep both separators, which gives "relay: : ".
  const std::pair<RelayError, std::string> cases[] = {
      {RelayError::io("Connection refused"), "io: Connection refused"},
      {RelayError::pairing(PairingError::handshake("decrypt error")),
       "pairing: Noise handshake failed: decrypt error"},
      {RelayError::pairing(PairingError::too_large(65520, 65519)),
       "pairing: transport message too large: 65520 bytes (max 65519)"},
      {RelayError::cbor("decode: missing field `type`"), "cbor: decode: missing field `type`"},
      {RelayError::relay("quota", "mailbox full"), "relay: quota: mailbox full"},
      {RelayError::relay("", ""), "relay: : "},
      // What the relay sent is quoted whole up to 256 characters only.
      {RelayError::relay(std::string(256, 'c'), std::string(256, 'm')),
       "relay: " + std::string(256, 'c') + ": " + std::string(256, 'm')},
      {RelayError::relay(std::string(257, 'c'), std::string(60000, 'm')),
       "relay: " + std::string(256, 'c') + "\xE2\x80\xA6: " + std::string(256, 'm') +
           "\xE2\x80\xA6"},
      {RelayError::protocol("expected FetchResult, got \"AckResult\""),
       "protocol: unexpected response: expected FetchResult, got \"AckResult\""},
      {RelayError::envelope_too_large(1052673, 1052672),
       "envelope too large: 1052673 bytes (max 1052672)"},
      {RelayError::internal("envelope.from must be 32 bytes (got 31)"),
       "internal: envelope.from must be 32 bytes (got 31)"},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(error.display(), text);
  }
}

}  // namespace
}  // namespace uvo
