/*
 * Tests the passphrase-derived keys and the AEAD seal and open calls. backup_key and seal_key give
 * different keys from the same phrase. Each DerivedKey is zeroed after one aead_encrypt or
 * aead_decrypt, whatever the outcome, so every operation needs a fresh derivation. Opening fails
 * on any change to the nonce, the ciphertext, the tag or the associated data. Through kDocuments
 * and run_peer, both kinds of document are sealed here and opened by seal_peer.py, and the other
 * way round.
 */
#include "pairing/seal.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <sstream>

#include "base/hex.h"
#include "tests/support/test_bytes.h"

namespace uvo {
namespace {

Bytes bytes_of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// Runs the outside implementation; its standard output, or "" on failure.
std::string run_peer(const std::string& arguments) {
  std::string command =
      std::string(UVO_SYSTEM_PYTHON) + " " + UVO_TESTS_DIR + "/seal_peer.py " + arguments;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr)
    return "";
  std::string output;
  char buffer[4096];
  // fread returns 0 at end of input or on error, which ends the loop.
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
    output.append(buffer, n);
  return ::pclose(pipe) == 0 ? output : "";
}

TEST(Seal, KeysDependOnLabelAndExactPhrase) {
  DerivedKey first = backup_key("correct horse battery");
  DerivedKey again = backup_key("correct horse battery");
  // Deriving twice from the same phrase and label gives the same bytes.
  EXPECT_TRUE(std::equal(first.bytes().begin(), first.bytes().end(), again.bytes().begin()));
  DerivedKey sealed = seal_key("correct horse battery");
  DerivedKey trailing = backup_key("correct horse battery ");
  EXPECT_FALSE(std::equal(first.bytes().begin(), first.bytes().end(), sealed.bytes().begin()));
  // A trailing space changes the key, so the phrase is used exactly as given, not trimmed.
  EXPECT_FALSE(std::equal(first.bytes().begin(), first.bytes().end(), trailing.bytes().begin()));
}

TEST(Seal, EachKeyIsWipedAfterItsOneUseWhateverTheOutcome) {
  const Nonce24 nonce = random_nonce();
  DerivedKey key = seal_key("phrase");
  ASSERT_FALSE(key.wiped());
  auto sealed = aead_encrypt(key, nonce, bytes_of("vault"), kSealAssociatedData);
  ASSERT_TRUE(sealed);
  // The sealed text is the plaintext's 5 bytes plus the tag.
  EXPECT_EQ(sealed->size(), 5u + kTagLength);
  EXPECT_TRUE(key.wiped());
  EXPECT_EQ(std::count(key.bytes().begin(), key.bytes().end(), 0), 32);
  // A wiped key is refused for a second encryption.
  EXPECT_FALSE(aead_encrypt(key, nonce, bytes_of("vault"), kSealAssociatedData));

  DerivedKey wrong = seal_key("other phrase");
  EXPECT_FALSE(aead_decrypt(wrong, nonce, *sealed, kSealAssociatedData));
  // A failed open wipes the key just as a successful one does.
  EXPECT_TRUE(wrong.wiped());
  EXPECT_EQ(std::count(wrong.bytes().begin(), wrong.bytes().end(), 0), 32);

  DerivedKey right = seal_key("phrase");
  auto opened = aead_decrypt(right, nonce, *sealed, kSealAssociatedData);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, bytes_of("vault"));
  EXPECT_TRUE(right.wiped());
}

TEST(Seal, AnyChangeOrTheOtherDocumentsDataStopsTheOpening) {
  const Nonce24 nonce = random_nonce();
  DerivedKey key = backup_key("a long passphrase");
  const Bytes sealed = *aead_encrypt(key, nonce, bytes_of("payload"), kBackupAssociatedData);
  auto opens = [&](const Nonce24& n, const Bytes& text, std::string_view ad) {
    DerivedKey k = backup_key("a long passphrase");
    return aead_decrypt(k, n, text, ad).has_value();
  };
  EXPECT_TRUE(opens(nonce, sealed, kBackupAssociatedData));
  EXPECT_FALSE(opens(nonce, sealed, kSealAssociatedData));
  Nonce24 flipped_nonce = nonce;
  // Flipping a single nonce bit must stop the opening.
  flipped_nonce[3] ^= 0x10;
  EXPECT_FALSE(opens(flipped_nonce, sealed, kBackupAssociatedData));
  // Index 0 lies in the ciphertext and the last byte lies in the tag; flipping either must fail.
  for (std::size_t at : {std::size_t{0}, sealed.size() - 1}) {  // ciphertext, then tag
    Bytes flipped = sealed;
    flipped[at] ^= 0x01;
    EXPECT_FALSE(opens(nonce, flipped, kBackupAssociatedData)) << at;
  }
  // Short input and empty input must fail rather than open.
  EXPECT_FALSE(opens(nonce, Bytes(15, 0), kBackupAssociatedData));
  EXPECT_FALSE(opens(nonce, Bytes{}, kBackupAssociatedData));
}

TEST(Seal, EmptyPlaintextIsTheTagAlone) {
  const Nonce24 nonce = random_nonce();
  DerivedKey key = seal_key("p");
  auto sealed = aead_encrypt(key, nonce, {}, kSealAssociatedData);
  ASSERT_TRUE(sealed);
  // With no plaintext, the output is only the tag.
  EXPECT_EQ(sealed->size(), kTagLength);
  DerivedKey again = seal_key("p");
  auto opened = aead_decrypt(again, nonce, *sealed, kSealAssociatedData);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->empty());
}

TEST(Seal, TwoBackupsWithOnePassphraseDifferAndBothOpen) {
  const Bytes payload = bytes_of("{\"schema\":\"UVO-PEER-STORE-V1\"}");
  std::vector<std::pair<Nonce24, Bytes>> backups;
  for (int i = 0; i < 2; ++i) {
    const Nonce24 nonce = random_nonce();
    DerivedKey key = backup_key("twelve chars or more");
    backups.emplace_back(nonce, *aead_encrypt(key, nonce, payload, kBackupAssociatedData));
  }
  // Each backup gets its own random nonce, so the same key and payload still give different
  // ciphertexts.
  EXPECT_NE(backups[0].first, backups[1].first);
  EXPECT_NE(backups[0].second, backups[1].second);
  for (const auto& [nonce, sealed] : backups) {
    DerivedKey key = backup_key("twelve chars or more");
    EXPECT_EQ(aead_decrypt(key, nonce, sealed, kBackupAssociatedData), payload);
  }
}

// Pairs a document's label and associated data with the function that derives its key, so both
// interop tests cover each kind.
struct Document {
  std::string_view label;
  std::string_view associated_data;
  DerivedKey (*derive)(std::string_view);
};

const Document kDocuments[] = {
    {kBackupLabel, kBackupAssociatedData, backup_key},
    {kSealLabel, kSealAssociatedData, seal_key},
};

TEST(Seal, OutsideImplementationOpensWhatWeSeal) {
  // The non-ASCII letters and trailing space check that both sides use the exact bytes. Everything
  // is passed to the script as hex, so the shell never sees those bytes.
  const std::string phrase = "grüße aus Köln ";
  for (const Document& doc : kDocuments) {
    const Nonce24 nonce = random_nonce();
    DerivedKey key = doc.derive(phrase);
    auto sealed = aead_encrypt(key, nonce, bytes_of("{\"vault\":true}"), doc.associated_data);
    ASSERT_TRUE(sealed);
    std::string opened =
        run_peer("open " + to_hex(doc.label) + " " + to_hex(phrase) + " " +
                 to_hex(doc.associated_data) + " " + to_hex(nonce) + " " + to_hex(*sealed));
    EXPECT_EQ(opened, to_hex(std::string_view("{\"vault\":true}")) + "\n") << doc.label;
  }
}

TEST(Seal, WeOpenWhatTheOutsideImplementationSeals) {
  const std::string phrase = "correct horse battery staple";
  for (const Document& doc : kDocuments) {
    std::istringstream output(run_peer("seal " + to_hex(doc.label) + " " + to_hex(phrase) + " " +
                                       to_hex(doc.associated_data) + " " + to_hex("secret text")));
    std::string nonce_hex, sealed_hex;
    // The script prints the nonce's hex and then the sealed text's hex, separated by whitespace.
    output >> nonce_hex >> sealed_hex;
    Bytes nonce_bytes = test::unhex(nonce_hex);
    // If the script printed nothing, the nonce decodes to zero bytes, and this check fails before
    // any decryption is tried.
    ASSERT_EQ(nonce_bytes.size(), kNonceLength) << "python3-nacl missing?";
    Nonce24 nonce;
    std::copy(nonce_bytes.begin(), nonce_bytes.end(), nonce.begin());
    DerivedKey key = doc.derive(phrase);
    auto opened = aead_decrypt(key, nonce, test::unhex(sealed_hex), doc.associated_data);
    ASSERT_TRUE(opened) << doc.label;
    EXPECT_EQ(*opened, bytes_of("secret text"));
  }
}

}  // namespace
}  // namespace uvo
