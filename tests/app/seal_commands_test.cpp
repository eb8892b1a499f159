/*
 * Exercises the seal_vault_cmd, unseal_vault_cmd and is_sealed_cmd commands through the
 * CommandTest fixture's call, whose Answer is compared against the fixture's ok(...) and
 * error(...) forms. The seal helper builds the argument object, requires success and unwraps the
 * answer's JSON string into the sealed document text, which the unseal helper feeds back. The
 * tests cover the exact round trip, the compact three-member document with a fresh nonce on each
 * seal, the error text for each malformed or wrong input, and which texts count as sealed.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/base64url.h"
#include "pairing/seal.h"
#include "tests/app/command_fixture.h"

namespace uvo::testing {
namespace {

using nlohmann::json;

class SealCommands : public CommandTest {
 protected:
  // The SealedVault text of a seal_vault_cmd answer.
  std::string seal(const std::string& text, const std::string& phrase) {
    Answer answer =
        call("seal_vault_cmd", json{{"innerVaultJson", text}, {"sealPhrase", phrase}}.dump());
    EXPECT_TRUE(answer.ok) << answer.text;
    // The answer's value is a JSON string whose content is the sealed document, so it is parsed
    // once and taken out as a plain string.
    return json::parse(answer.text).get<std::string>();
  }
  // Returns the whole Answer so a test can match it against either an ok or an error form.
  Answer unseal(const std::string& sealed, const std::string& phrase) {
    return call("unseal_vault_cmd", json{{"sealedJson", sealed}, {"sealPhrase", phrase}}.dump());
  }
};

TEST_F(SealCommands, RoundTripGivesTheExactText) {
  // One text with non-ASCII UTF-8 and one empty text; each must come back as that same text,
  // encoded as a JSON string.
  for (std::string text : {std::string("{\"v\":1,\"s\":\"äö €\"}"), std::string()}) {
    std::string sealed = seal(text, "blue whale 42");
    EXPECT_EQ(unseal(sealed, "blue whale 42"), ok(json(text).dump()));
  }
}

TEST_F(SealCommands, DocumentForm) {
  std::string sealed = seal("", "p");
  EXPECT_EQ(sealed.find_first_of(" \n\t"), std::string::npos);
  // Starting with ciphertext and ending with schema matches the sorted key order that the
  // parse-and-dump check below also demands.
  EXPECT_EQ(sealed.rfind("{\"ciphertext\":\"", 0), 0u);
  EXPECT_TRUE(sealed.ends_with(",\"schema\":\"UVO-SEAL-V1\"}"));
  json document = json::parse(sealed);
  EXPECT_EQ(document.dump(), sealed);  // exactly the JSON writer's compact form
  EXPECT_EQ(document.size(), 3u);
  // Sealing an empty text leaves a ciphertext of exactly the tag's length, so it carries nothing
  // but the tag.
  EXPECT_EQ(b64url_decode(document["ciphertext"].get<std::string>())->size(), kTagLength);
  EXPECT_EQ(b64url_decode(document["nonce"].get<std::string>())->size(), kNonceLength);
  // A second seal of the same text with the same phrase must pick a new nonce, and so gives a
  // different ciphertext.
  std::string again = seal("", "p");
  EXPECT_NE(json::parse(again)["nonce"], document["nonce"]);
  EXPECT_NE(json::parse(again)["ciphertext"], document["ciphertext"]);
}

TEST_F(SealCommands, UnsealFailures) {
  std::string good = seal("secret vault", "right");
  json tampered = json::parse(good);
  std::string ct = tampered["ciphertext"];
  // Swapping the first character between A and B keeps the string valid base64url but changes the
  // decoded bytes.
  ct[0] = ct[0] == 'A' ? 'B' : 'A';
  tampered["ciphertext"] = ct;
  json reordered = json::parse(good);
  reordered["extra"] = 1;
  struct Case {
    std::string sealed;
    std::string phrase;
    std::string error;  // after the prefix
    // A wrong phrase is the user's input, not a fault of the program.
    std::string prefix = "internal bug: ";
  };
  // The order of checks shows here: an empty phrase is reported before the text is parsed, and a
  // missing schema before a missing nonce. A schema of 300 characters is cut to 256 and ends in an
  // ellipsis. A missing ciphertext is reported before the nonce's length is checked.
  const Case cases[] = {
      {"not json", "", "seal phrase must not be empty"},
      {"[1,2]", "p", "missing schema in sealed json"},
      {"{\"schema\":1}", "p", "missing schema in sealed json"},
      {"{\"schema\":\"UVO-SEAL-V2\"}", "p", "unsupported seal schema: UVO-SEAL-V2"},
      {"{\"schema\":\"" + std::string(300, 'S') + "\"}", "p",
       "unsupported seal schema: " + std::string(256, 'S') + "\xE2\x80\xA6"},
      {"{\"schema\":\"UVO-SEAL-V1\"}", "p", "missing nonce in sealed json"},
      {"{\"schema\":\"UVO-SEAL-V1\",\"nonce\":\"AAAA\"}", "p", "missing ciphertext in sealed json"},
      {"{\"schema\":\"UVO-SEAL-V1\",\"nonce\":\"" + b64url_encode(Bytes(12)) +
           "\",\"ciphertext\":\"\"}",
       "p", "seal nonce wrong length: 12"},
      {good, "wrong", "seal decrypt failed: wrong phrase or tampered", ""},
      {tampered.dump(), "right", "seal decrypt failed: wrong phrase or tampered", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(unseal(c.sealed, c.phrase), error(c.prefix + c.error)) << c.sealed;
  EXPECT_EQ(unseal(reordered.dump(), "right"), ok("\"secret vault\""));
  // The padded nonce and the bad ciphertext character fail in the decoder, so only the fixed
  // prefix of the message is checked.
  Answer padded = unseal(R"({"schema":"UVO-SEAL-V1","nonce":"AAAA====","ciphertext":""})", "p");
  EXPECT_EQ(padded.text.rfind("internal bug: nonce b64: ", 0), 0u) << padded.text;
  Answer bad_ct = unseal(R"({"schema":"UVO-SEAL-V1","nonce":"AAAA","ciphertext":"*"})", "p");
  EXPECT_EQ(bad_ct.text.rfind("internal bug: ciphertext b64: ", 0), 0u) << bad_ct.text;
  Answer parse = unseal("{", "p");
  EXPECT_EQ(parse.text.rfind("internal bug: sealed json parse: ", 0), 0u) << parse.text;
}

TEST_F(SealCommands, SealRefusesAnEmptyPhrase) {
  EXPECT_EQ(call("seal_vault_cmd", R"({"innerVaultJson":"x","sealPhrase":""})"),
            error("internal bug: seal phrase must not be empty"));
}

TEST_F(SealCommands, IsSealed) {
  struct Case {
    std::string text;
    bool sealed;
  };
  // Leading whitespace and extra members still count as sealed, while the schema name is
  // case-sensitive and truncated JSON counts as not sealed.
  const Case cases[] = {
      {"{\"schema\":\"UVO-SEAL-V1\"}", true},
      {"  {\"x\":[],\"schema\":\"UVO-SEAL-V1\"}\n", true},
      {"{\"schema\":\"uvo-seal-v1\"}", false},
      {"{\"v\":1,\"kdf\":\"argon2id\"}", false},
      {"null", false},
      {"", false},
      {"{\"schema\":\"UVO-SEAL-V1\"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(call("is_sealed_cmd", json{{"jsonStr", c.text}}.dump()),
              ok(c.sealed ? "true" : "false"))
        << c.text;
}

}  // namespace
}  // namespace uvo::testing
