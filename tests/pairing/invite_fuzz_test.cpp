// Random, truncated and mutated inputs to the invite decoder. Run under the
// address sanitizer build, a crash, over-read or runaway allocation shows here.
#include <gtest/gtest.h>

#include <random>

#include "base/base64url.h"
#include "pairing/invite.h"
#include "tests/pairing/invite_fixtures.h"

namespace uvo {
namespace {

using Kind = PairingError::Kind;

std::vector<Bytes> seeds() {
  std::vector<Bytes> out;
  for (const auto& invite :
       {testing::fixed_invite(), testing::smallest_invite(), testing::largest_invite()}) {
    out.push_back(*b64url_decode(*invite.encode()));
  }
  return out;
}

// Every input either decodes to an invite that survives another round, or
// fails with one of the decoder's three kinds. True when it decoded.
bool expect_sound(const std::string& text) {
  auto decoded = PairingInvite::decode(text);
  if (decoded.ok()) {
    auto again = decoded->encode();
    auto twice = again.ok() ? PairingInvite::decode(*again) : again.failure();
    EXPECT_TRUE(twice.ok() && *twice == *decoded) << text;
    return true;
  }
  Kind kind = decoded.error().kind();
  EXPECT_TRUE(kind == Kind::MalformedInvite || kind == Kind::Cbor) << decoded.error().display();
  return false;
}

// Hostile heads: huge lengths, deep nesting, breaks and tags in odd places.
const Bytes kHostile[] = {
    {0x9B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
    {0xBB, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
    {0x5B, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00},
    {0x7A, 0xFF, 0xFF, 0xFF, 0xFF},
    {0x9F, 0x9F, 0x9F, 0xFF},
    {0xBF, 0x61, 'x', 0xFF},
    {0x7F, 0x61, 'a', 0x41, 'b', 0xFF},
    {0xFF},
    {0xC6, 0xC6, 0xC6},
    {0x1C},
    {0xF8, 0x10},
};

TEST(InviteFuzz, MutatedInvitesNeverBreakTheDecoder) {
  std::mt19937 random(20260101);
  auto seed_list = seeds();
  int decoded = 0;
  for (int round = 0; round < 20000; ++round) {
    Bytes bytes = seed_list[round % seed_list.size()];
    int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits && !bytes.empty(); ++e) {
      std::size_t at = random() % bytes.size();
      switch (random() % 6) {
        case 0:
          bytes[at] ^= static_cast<std::uint8_t>(1u << (random() % 8));
          break;
        case 1:
          bytes[at] = static_cast<std::uint8_t>(random());
          break;
        case 2:
          bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                       static_cast<std::uint8_t>(random()));
          break;
        case 3:
          bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at));
          break;
        case 4:
          bytes.resize(at);
          break;
        default: {
          const Bytes& head = kHostile[random() % std::size(kHostile)];
          bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), head.begin(), head.end());
        }
      }
    }
    decoded += expect_sound(b64url_encode(bytes)) ? 1 : 0;
  }
  // Some mutations (inside a label, say) leave a valid invite; both paths ran.
  EXPECT_GT(decoded, 100);
  EXPECT_LT(decoded, 19000);
}

TEST(InviteFuzz, RandomAndTruncatedTextsNeverBreakTheDecoder) {
  std::mt19937 random(7);
  std::string text = *testing::largest_invite().encode();
  for (std::size_t length = 0; length <= text.size(); ++length) {
    expect_sound(text.substr(0, length));
  }
  for (int round = 0; round < 5000; ++round) {
    std::string noise(random() % 200, '\0');
    for (char& c : noise) {
      c = static_cast<char>(round % 2 ? random() : "AZaz09-_ \n"[random() % 10]);
    }
    expect_sound(noise);
    Bytes bytes(random() % 64);
    for (auto& b : bytes) {
      b = static_cast<std::uint8_t>(random());
    }
    expect_sound(b64url_encode(bytes));
  }
  for (const Bytes& head : kHostile) {
    expect_sound(b64url_encode(head));
  }
}

}  // namespace
}  // namespace uvo
