/*
 * Checks the text that each PairingError factory produces through display(). Most kinds put a
 * fixed prefix before the given detail, and too_large shows both its size and its limit. keychain
 * and wrong_phrase show the detail alone. A second test builds an io error from a std::error_code
 * and expects kind Io, with the code's own system message as its text.
 */
#include "pairing/pairing_error.h"

#include <gtest/gtest.h>

namespace uvo {
namespace {

TEST(PairingError, DisplayTexts) {
  struct Case {
    PairingError error;
    const char* display;
  };
  const Case cases[] = {
      {PairingError::malformed_invite("bad schema"), "malformed invite: bad schema"},
      {PairingError::invite_expired("2024-01-01T00:00:00.000000000Z"),
       "invite expired at 2024-01-01T00:00:00.000000000Z"},
      {PairingError::handshake("decrypt error"), "Noise handshake failed: decrypt error"},
      {PairingError::decrypt("fragment too short: 3 bytes"),
       "transport message decrypt failed: fragment too short: 3 bytes"},
      {PairingError::too_large(65535, 65519),
       "transport message too large: 65535 bytes (max 65519)"},
      {PairingError::io("Connection refused"), "io: Connection refused"},
      {PairingError::cbor("decode: eof"), "cbor: decode: eof"},
      {PairingError::internal("unsupported store schema: X (expected UVO-PEER-STORE-V1)"),
       "internal bug: unsupported store schema: X (expected UVO-PEER-STORE-V1)"},
      {PairingError::keychain("keychain load: the keyring's prompt was dismissed"),
       "keychain load: the keyring's prompt was dismissed"},
      {PairingError::wrong_phrase("wrong passphrase or corrupted backup"),
       "wrong passphrase or corrupted backup"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.error.display(), c.display);
}

TEST(PairingError, IoCarriesTheSystemText) {
  // The expected text is built from message() rather than written out, because the system's
  // wording for this error can differ between platforms.
  auto error = PairingError::io(std::make_error_code(std::errc::connection_refused));
  EXPECT_EQ(error.kind(), PairingError::Kind::Io);
  EXPECT_EQ(error.display(),
            "io: " + std::make_error_code(std::errc::connection_refused).message());
}

}  // namespace
}  // namespace uvo
