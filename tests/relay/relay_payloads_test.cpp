/*
 * Tests the JSON payloads carried inside relay envelopes. It checks the exact bytes written for
 * vault and chat payloads, what read_chat_payload takes from chat text, and how read_inbox_payload
 * tells chats from vault transfers and decodes the vault bytes.
 */
#include "relay/relay_payloads.h"

#include <gtest/gtest.h>

#include <limits>

namespace uvo {
namespace {

Bytes bytes_of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// The bytes that go to the relay: keys sorted, compact, text that is not
// UTF-8 replaced.
TEST(RelayPayloads, EncodeToFixedBytes) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::string encoded;
    std::string expected;
  } cases[] = {
      {encode_relay_vault_payload({"a.vault", std::nullopt, 1234567890123, bytes_of("hi")}),
       R"({"filename":"a.vault","note":null,"timestamp":1234567890123,)"
       R"("type":"vault-transfer","vault_bytes_b64":"aGk"})"},
      {encode_relay_vault_payload({"q\"\\\n\x01", "n\xC3\xA9\xFF", kMax, {0xFF, 0x00}}),
       R"({"filename":"q\"\\\n\u0001","note":"n)"
       "\xC3\xA9\xEF\xBF\xBD"
       R"(","timestamp":18446744073709551615,"type":"vault-transfer","vault_bytes_b64":"_wA"})"},
      {encode_relay_vault_payload({"", "", 0, {}}),
       R"({"filename":"","note":"","timestamp":0,"type":"vault-transfer","vault_bytes_b64":""})"},
      {encode_relay_chat_payload({"m-1", R"({"v":1,"ct":"x"})", 1700000000000}),
       R"({"msg_id":"m-1","text":"{\"v\":1,\"ct\":\"x\"}","timestamp":1700000000000,)"
       R"("type":"chat-v1"})"},
      {encode_relay_chat_payload({"\xFF", "\t\x7F", kMax}),
       "{\"msg_id\":\"\xEF\xBF\xBD\",\"text\":\"\\t\x7F\",\"timestamp\":18446744073709551615,"
       "\"type\":\"chat-v1\"}"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.encoded, c.expected);
}

// What the poll takes from a chat payload: each field only in its proper
// form, the later of a name given twice.
TEST(RelayPayloads, ChatReadsWhatItCan) {
  // A null field counts as absent, and a field of the wrong type loses only that field: text 7
  // after text "t" leaves text empty, since the later name wins. The type that is left once
  // duplicates resolve must be chat-v1. A leading byte-order mark is skipped. Trailing text after
  // the object, or empty input, rejects the whole payload. A timestamp of -0 reads as 0.
  struct Case {
    std::string text;
    std::optional<ReceivedChat> expected;
  } cases[] = {
      {R"({"type":"chat-v1","msg_id":"m","text":"t","timestamp":5})", ReceivedChat{"m", "t", 5}},
      {R"({"type":"chat-v1","msg_id":null,"text":null,"timestamp":null})", ReceivedChat{}},
      {R"({"type":"chat-v1","timestamp":-0})", ReceivedChat{{}, "", 0}},
      {R"({"type":"chat-v1","msg_id":"a","msg_id":"b","text":"t","text":7})",
       ReceivedChat{"b", "", {}}},
      {R"({"type":"chat-v1","extra":{"deep":[[1,{}]]},"text":"t"})", ReceivedChat{{}, "t", {}}},
      {"\xEF\xBB\xBF{\"type\":\"chat-v1\",\"text\":\"t\"}", ReceivedChat{{}, "t", {}}},
      {R"({"type":"chat-v1","type":"vault-transfer","msg_id":"m"})", std::nullopt},
      {R"({"type":"vault-transfer","type":"chat-v1"})", ReceivedChat{}},
      {R"({"type":null,"msg_id":"m"})", std::nullopt},
      {R"({"msg_id":"m"})", std::nullopt},
      {R"({"type":"chat-v1"} x)", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<ReceivedChat> read = read_chat_payload(c.text);
    ASSERT_EQ(read.has_value(), c.expected.has_value()) << c.text;
    if (!read)
      continue;
    EXPECT_EQ(read->msg_id, c.expected->msg_id) << c.text;
    EXPECT_EQ(read->text, c.expected->text) << c.text;
    EXPECT_EQ(read->timestamp, c.expected->timestamp) << c.text;
  }
}

// is_chat follows the type alone. vault is set only for a vault-transfer whose vault_bytes_b64 is
// an unpadded base64 string: the padded "aGk=" gives none, the later of two such fields wins,
// other fields are not checked, and decoded bytes that are not UTF-8 come back as the replacement
// character. A JSON array or text that is not JSON gives neither a chat nor a vault.
TEST(RelayPayloads, InboxTellsChatsAndVaults) {
  struct Case {
    std::string text;
    bool is_chat;
    std::optional<std::string> vault;
  } cases[] = {
      {R"({"type":"vault-transfer","vault_bytes_b64":"aGk"})", false, "hi"},
      {R"({"type":"vault-transfer","vault_bytes_b64":""})", false, ""},
      {R"({"type":"vault-transfer","vault_bytes_b64":"_w"})", false, "\xEF\xBF\xBD"},
      {R"({"type":"vault-transfer","vault_bytes_b64":"aGk","vault_bytes_b64":"eA"})", false, "x"},
      {R"({"type":"vault-transfer","filename":7,"note":[],"vault_bytes_b64":"aGk"})", false, "hi"},
      {R"({"type":"vault-transfer","vault_bytes_b64":null})", false, std::nullopt},
      {R"({"type":"vault-transfer","vault_bytes_b64":"aGk="})", false, std::nullopt},
      {R"({"type":"vault","vault_bytes_b64":"aGk"})", false, std::nullopt},
      {R"({"type":"chat-v1","vault_bytes_b64":"aGk"})", true, std::nullopt},
      {R"({"type":"chat-v1","msg_id":5,"text":[]})", true, std::nullopt},
      {R"(["chat-v1"])", false, std::nullopt},
      {"not json", false, std::nullopt},
  };
  for (const Case& c : cases) {
    InboxPayload read = read_inbox_payload(c.text);
    EXPECT_EQ(read.is_chat, c.is_chat) << c.text;
    EXPECT_EQ(read.vault, c.vault) << c.text;
  }
}

}  // namespace
}  // namespace uvo
