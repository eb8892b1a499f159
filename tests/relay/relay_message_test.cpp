/*
 * Tests how RelayMessage values are encoded to CBOR and decoded back. Fixed byte expectations pin
 * down the encoding of a few messages, the shortest integer heads and empty lists. A table of
 * hand-built CBOR items checks two things: that decoding accepts lenient forms such as any key
 * order, unknown keys, positional or byte-string keys, semantic tags, trailing bytes and the array
 * form, and that it rejects faulty input with a message containing a given part. The last test
 * writes each message's encoding and its expected JSON view to a file, runs a Python cbor2 script
 * on that file, and decodes the three re-encodings the script prints for each case.
 */
#include "relay/relay_message.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/hex.h"
#include "tests/support/cbor_tree.h"
#include "tests/support/test_bytes.h"

namespace uvo {
namespace {

using cbor::Value;
using M = RelayMessage;
using test::unhex;

// Wraps the out-parameter encoder so that tests can compare its result as a value.
Bytes encode(const RelayMessage& message) {
  Bytes out;
  encode_relay_message(message, out);
  return out;
}

// Gives the raw bytes of the text, with no terminator or length prefix.
Bytes text_bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// Gives n bytes counting up from start, wrapping past 255 through the cast; counting(4, 254) gives
// 254, 255, 0, 1.
Bytes counting(std::size_t n, std::uint8_t start = 0) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = static_cast<std::uint8_t>(start + i);
  return out;
}

// Pins the whole encoding of a Fetch and of an Ack whose single id holds the bytes 0, 16, ...,
// 240. The id is expected as an array of integers rather than a byte string, which the "ids must
// be arrays" decoding case also requires.
TEST(RelayMessageEncoding, WorkedExamples) {
  EXPECT_EQ(encode(M::Fetch{50}),
            unhex("a2 64 74 79 70 65 68 66 65 74 63 68 2d 76 31 65 6c 69 6d 69 74 18 32"));
  Bytes id;
  for (int i = 0; i < 16; ++i)
    id.push_back(static_cast<std::uint8_t>(i * 16));
  EXPECT_EQ(
      encode(M::Ack{{id}}),
      unhex("a2 64 74 79 70 65 66 61 63 6b 2d 76 31 63 69 64 73 81 90 00 10 18 20 18 30 18 40 "
            "18 50 18 60 18 70 18 80 18 90 18 a0 18 b0 18 c0 18 d0 18 e0 18 f0"));
}

// CBOR puts unsigned values below 24 into the head byte itself, so a limit of 23 ends in one byte
// while 24 needs the 0x18 head plus a following byte. The expected FetchResult is built by hand: a
// text head carries each length, 0x6f for the 15-character tag, 0x69 for "envelopes" and 0x68 for
// "has_more", then 0x80 for the empty envelope list and 0xf5 for true.
TEST(RelayMessageEncoding, ShortestHeadsAndEmptyLists) {
  Bytes limit24 = encode(M::Fetch{24});
  EXPECT_EQ(Bytes(limit24.end() - 2, limit24.end()), unhex("1818"));
  EXPECT_EQ(encode(M::Fetch{23}).back(), 0x17);
  Bytes tag = text_bytes("fetch-result-v1");
  Bytes expected = unhex("a3 64 74 79 70 65 6f");
  expected.insert(expected.end(), tag.begin(), tag.end());
  expected.push_back(0x69);
  for (char c : std::string_view("envelopes"))
    expected.push_back(static_cast<std::uint8_t>(c));
  expected.push_back(0x80);
  expected.push_back(0x68);
  for (char c : std::string_view("has_more"))
    expected.push_back(static_cast<std::uint8_t>(c));
  expected.push_back(0xf5);
  EXPECT_EQ(encode(M::FetchResult{{}, true}), expected);
  EXPECT_EQ(encode(M::Ack{}).back(), 0x80);
  Bytes attach = unhex("a1 64 74 79 70 65 6e");
  Bytes attach_tag = text_bytes("link-attach-v1");
  attach.insert(attach.end(), attach_tag.begin(), attach_tag.end());
  EXPECT_EQ(encode(M::LinkAttach{}), attach);
}

// The names array must list all kind_count kinds in Kind order, because each index is cast
// straight to a Kind.
TEST(RelayMessageEncoding, KindNamesAndTagsFollowTheKinds) {
  const char* names[] = {
      "Deliver",    "DeliverResult", "Fetch",          "FetchResult", "Ack",
      "AckResult",  "Error",         "Hello",          "LinkAttach",  "LinkAttachAck",
      "LinkTunnel", "LinkInbound",   "LinkUnreachable"};
  for (std::size_t i = 0; i < M::kind_count; ++i) {
    EXPECT_EQ(M::kind_name(static_cast<M::Kind>(i)), names[i]);
  }
  EXPECT_EQ(M(M::LinkUnreachable{}).kind(), M::Kind::LinkUnreachable);
  EXPECT_EQ(M::tag(M::Kind::LinkAttachAck), "link-attach-ack-v1");
}

// These are short builders for the cbor::Value trees used in the decoding cases.
Value text(std::string_view t) {
  return Value::text(t);
}
Value uint(std::uint64_t n) {
  return Value::uint(n);
}
Value map(std::vector<cbor::MapEntry> entries) {
  return Value::map(std::move(entries));
}

// When expected is set, decoding must succeed and equal it. When it is nullopt, decoding must
// fail, and error must appear inside the failure message; an empty error matches any non-empty
// message.
struct DecodeCase {
  std::string name;
  Bytes input;
  std::optional<RelayMessage> expected;
  std::string error;  // a part of the description, when decoding fails
};

// Turns a hand-built tree into input bytes, so that the decoder can be fed shapes of our choosing.
Bytes item(const Value& v) {
  return cbor::encode(v);
}

// Each 0x81 head opens an array of one item and the closing 0x00 is the innermost item, so a depth
// of 300 gives 300 nested arrays in 301 bytes.
Bytes nested_arrays(std::size_t depth) {
  Bytes out(depth, 0x81);
  out.push_back(0x00);
  return out;
}

// id_array holds the same 16 bytes as id16, but as an array of integers, so the "id as an array"
// case must decode to id16. trailing is a complete AckResult followed by two more bytes, which the
// decoder must ignore.
std::vector<DecodeCase> decode_cases() {
  Bytes id16 = counting(16);
  Value id_array = Value::array({});
  for (std::uint8_t b : id16)
    id_array.items.push_back(uint(b));
  Bytes trailing = encode(M::AckResult{7});
  trailing.push_back(0xff);
  trailing.push_back(0x00);
  // Integer keys name fields by position: key 0 stands for deleted in ack-result, so "unknown
  // position skipped" reads 4 while key 9 is dropped, and "field twice" fails because deleted is
  // given both by name and by position. 4294967296 is one past the largest u32. Cases with an
  // empty error only require that decoding fails.
  return {
      {"type last", item(map({{text("deleted"), uint(3)}, {text("type"), text("ack-result-v1")}})),
       M::AckResult{3}, ""},
      {"extra key skipped",
       item(map({{text("type"), text("ack-result-v1")},
                 {text("note"), map({{text("x"), Value::array({uint(1)})}})},
                 {text("deleted"), uint(2)}})),
       M::AckResult{2}, ""},
      {"unknown position skipped",
       item(map({{text("type"), text("ack-result-v1")}, {uint(0), uint(4)}, {uint(9), uint(1)}})),
       M::AckResult{4}, ""},
      {"byte-string keys",
       item(map({{Value::bytes_of("type"), text("ack-result-v1")},
                 {Value::bytes_of("deleted"), uint(5)}})),
       M::AckResult{5}, ""},
      {"semantic tag before the tag value",
       item(map({{text("type"), text("fetch-v1").tagged(24)}, {text("limit"), uint(5)}})),
       M::Fetch{5}, ""},
      {"id as a text",
       item(map({{text("type"), text("deliver-result-v1")}, {text("id"), text("abc")}})),
       M::DeliverResult{text_bytes("abc")}, ""},
      {"id as an array",
       item(map({{text("type"), text("deliver-result-v1")}, {text("id"), id_array}})),
       M::DeliverResult{id16}, ""},
      {"text from a byte string",
       item(map({{text("type"), text("error-v1")},
                 {text("code"), Value::bytes_of("quota")},
                 {text("msg"), text("full")}})),
       M::Error{"quota", "full"}, ""},
      {"trailing bytes ignored", trailing, M::AckResult{7}, ""},
      {"array form of a unit kind", item(Value::array({text("link-attach-v1")})), M::LinkAttach{},
       ""},
      {"tag without version",
       item(map({{text("type"), text("ack-result")}, {text("deleted"), uint(1)}})), std::nullopt,
       "unknown variant `ack-result`, expected one of `deliver-v1`"},
      {"no type", item(map({{text("deleted"), uint(1)}})), std::nullopt, "missing field `type`"},
      {"two types",
       item(map({{text("type"), text("ack-result-v1")},
                 {text("type"), text("ack-result-v1")},
                 {text("deleted"), uint(1)}})),
       std::nullopt, "duplicate field `type`"},
      {"field twice",
       item(map({{text("type"), text("ack-result-v1")},
                 {text("deleted"), uint(1)},
                 {uint(0), uint(2)}})),
       std::nullopt, "duplicate field `deleted`"},
      {"missing field", item(map({{text("type"), text("error-v1")}, {text("code"), text("x")}})),
       std::nullopt, "missing field `msg`"},
      {"u32 overflow",
       item(map({{text("type"), text("ack-result-v1")}, {text("deleted"), uint(4294967296)}})),
       std::nullopt, "invalid value: integer `4294967296`"},
      {"wrong value type",
       item(map({{text("type"), text("ack-result-v1")}, {text("deleted"), text("3")}})),
       std::nullopt, "invalid type: string \"3\""},
      {"has_more must be a boolean",
       item(map({{text("type"), text("fetch-result-v1")},
                 {text("envelopes"), Value::array({})},
                 {text("has_more"), uint(1)}})),
       std::nullopt, "invalid type: integer `1`"},
      {"ids must be arrays",
       item(map(
           {{text("type"), text("ack-v1")}, {text("ids"), Value::array({Value::bytes(id16)})}})),
       std::nullopt, "invalid type: byte array"},
      {"id byte over 255",
       item(map({{text("type"), text("ack-v1")},
                 {text("ids"), Value::array({Value::array({uint(256)})})}})),
       std::nullopt, "invalid value: integer `256`"},
      {"envelope missing a field",
       item(map({{text("type"), text("fetch-result-v1")},
                 {text("envelopes"), Value::array({map({{text("id"), Value::bytes(id16)},
                                                        {text("from"), text("x")},
                                                        {text("envelope"), text("y")}})})},
                 {text("has_more"), Value::boolean(false)}})),
       std::nullopt, "missing field `created_at`"},
      {"array form too short", item(Value::array({text("error-v1"), text("code")})), std::nullopt,
       "invalid length 1, expected struct variant RelayMessage::Error with 2 elements"},
      {"key of another type",
       item(map({{text("type"), text("ack-result-v1")}, {Value::integer(-1), uint(1)}})),
       std::nullopt, "invalid type"},
      {"not a map", item(uint(3)), std::nullopt, "invalid type: integer `3`"},
      {"nesting too deep", nested_arrays(300), std::nullopt, ""},
      {"ends inside the item", unhex("a2 64 74 79 70 65 68 66 65"), std::nullopt, ""},
      {"text not UTF-8", unhex("a2 64 74 79 70 65 63 61 ff 62"), std::nullopt, ""},
  };
}

// A success case must decode and compare equal. A failure case passes only when the decoder's
// message contains c.error. ASSERT stops at the first case whose success or failure is wrong, and
// c.name tags every report.
TEST(RelayMessageDecoding, LenientFormsAndFaults) {
  for (const DecodeCase& c : decode_cases()) {
    auto decoded = decode_relay_message(c.input);
    if (c.expected) {
      ASSERT_TRUE(decoded.ok()) << c.name << ": " << decoded.error();
      EXPECT_EQ(*decoded, *c.expected) << c.name;
    } else {
      ASSERT_FALSE(decoded.ok()) << c.name;
      EXPECT_FALSE(decoded.error().empty()) << c.name;
      EXPECT_NE(decoded.error().find(c.error), std::string::npos)
          << c.name << ": " << decoded.error();
    }
  }
}

// ---- Against cbor2 ----

using Json = nlohmann::ordered_json;

// Wraps bytes as a one-key object holding their hex, so that the expected JSON can keep byte
// strings apart from text.
Json b(const Bytes& bytes) {
  return Json{{"$bytes", to_hex(bytes)}};
}

struct InteropCase {
  RelayMessage message;
  Json expected;  // the map cbor2 should see, "type" first, fields in order
};

// The values reach the edges of each field: a limit of 4000000000, deleted at 4294967295 (the
// largest u32), created_at at UINT64_MAX, empty byte strings, a 300-byte envelope, a non-ASCII
// error message and an empty version. The key order of each ordered Json is the field order the
// encoder is expected to write.
std::vector<InteropCase> interop_cases() {
  Bytes key_a = counting(32, 1), key_b = counting(32, 100), id = counting(16, 200);
  Bytes big = counting(300, 7);
  Json id_array = Json::array();
  for (std::uint8_t byte : id)
    id_array.push_back(byte);
  auto envelope = [](const Bytes& i, const Bytes& f, const Bytes& e, std::uint64_t t) {
    return Json{{"id", b(i)}, {"from", b(f)}, {"envelope", b(e)}, {"created_at", t}};
  };
  return {
      {M::Deliver{key_b, big}, {{"type", "deliver-v1"}, {"to", b(key_b)}, {"envelope", b(big)}}},
      {M::DeliverResult{id}, {{"type", "deliver-result-v1"}, {"id", b(id)}}},
      {M::Fetch{4000000000u}, {{"type", "fetch-v1"}, {"limit", 4000000000u}}},
      {M::FetchResult{{WireEnvelope{id, key_a, text_bytes("hello"), 1797362734312},
                       WireEnvelope{Bytes(3, 9), Bytes{}, big, UINT64_MAX}},
                      true},
       {{"type", "fetch-result-v1"},
        {"envelopes", Json::array({envelope(id, key_a, text_bytes("hello"), 1797362734312),
                                   envelope(Bytes(3, 9), Bytes{}, big, UINT64_MAX)})},
        {"has_more", true}}},
      {M::FetchResult{{}, false},
       {{"type", "fetch-result-v1"}, {"envelopes", Json::array()}, {"has_more", false}}},
      {M::Ack{{id, Bytes{0, 255}}},
       {{"type", "ack-v1"}, {"ids", Json::array({id_array, Json::array({0, 255})})}}},
      {M::Ack{}, {{"type", "ack-v1"}, {"ids", Json::array()}}},
      {M::AckResult{4294967295u}, {{"type", "ack-result-v1"}, {"deleted", 4294967295u}}},
      {M::Error{"quota", "mailbox full — try later"},
       {{"type", "error-v1"}, {"code", "quota"}, {"msg", "mailbox full — try later"}}},
      {M::Hello{"1.2", 1052672},
       {{"type", "hello-v1"}, {"version", "1.2"}, {"max_envelope_bytes", 1052672}}},
      {M::LinkAttach{}, {{"type", "link-attach-v1"}}},
      {M::LinkAttachAck{"", 4096},
       {{"type", "link-attach-ack-v1"}, {"version", ""}, {"max_payload_bytes", 4096}}},
      {M::LinkTunnel{key_a, Bytes{}},
       {{"type", "link-tunnel-v1"}, {"to", b(key_a)}, {"payload", b(Bytes{})}}},
      {M::LinkInbound{key_b, text_bytes("p")},
       {{"type", "link-inbound-v1"}, {"from", b(key_b)}, {"payload", b(text_bytes("p"))}}},
      {M::LinkUnreachable{key_a}, {{"type", "link-unreachable-v1"}, {"to", b(key_a)}}},
  };
}

// Reads until fread returns 0, which happens at the end of the output or on an error; the loop
// does not tell these apart, and the caller checks pclose's status instead.
std::string read_all(std::FILE* pipe) {
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
    out.append(buffer, n);
  return out;
}

// Splits on every separator and keeps empty parts between separators, but a trailing separator
// adds no empty last part: "a\nb\n" gives two lines, matching one output line per case. Empty text
// gives an empty vector.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1) {
    parts.push_back(text.substr(start, end - start));
  }
  if (start < text.size())
    parts.push_back(text.substr(start));
  return parts;
}

// Each case goes to cbor2 as our encoding and the expected value; cbor2 says
// whether our bytes mean that value, and writes the value back in the map
// form, the array form and with positional keys (its "type" last).
TEST(RelayMessageInterop, Cbor2ReadsOursAndWeReadCbor2s) {
  const std::vector<InteropCase> cases = interop_cases();
  const std::string input_path = ::testing::TempDir() + "relay_interop_cases.txt";
  {
    // Writes one line per case: our encoding in hex, a tab, then the expected JSON dumped on a
    // single line.
    std::ofstream input(input_path);
    for (const InteropCase& c : cases) {
      // Reuses b only to get the hex text of the encoding.
      Json hex_text = b(encode(c.message))["$bytes"];
      input << hex_text.get<std::string>() << '\t' << c.expected.dump() << '\n';
    }
  }
  // UVO_SYSTEM_PYTHON and UVO_TESTS_DIR are macros that the build must define, because the command
  // is built from them.
  const std::string command =
      std::string(UVO_SYSTEM_PYTHON) + " " + UVO_TESTS_DIR + "/cbor2_interop.py " + input_path;
  // popen runs the command through the shell and hands back its standard output; a nonzero pclose
  // status means the script failed.
  std::FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> lines = split(read_all(pipe), '\n');
  ASSERT_EQ(pclose(pipe), 0);
  // The script prints one line per case, in input order, so line i belongs to case i.
  ASSERT_EQ(lines.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::string name(M::kind_name(cases[i].message.kind()));
    // fields[0] is cbor2's verdict on our bytes. Fields 1 to 3 are its three re-encodings in hex,
    // and each of them must decode back to the original message.
    std::vector<std::string> fields = split(lines[i], ' ');
    ASSERT_EQ(fields.size(), 4u) << name << ": " << lines[i];
    EXPECT_EQ(fields[0], "ok") << name << ": cbor2 read our bytes as " << lines[i];
    for (std::size_t form = 1; form < 4; ++form) {
      auto decoded = decode_relay_message(unhex(fields[form]));
      ASSERT_TRUE(decoded.ok()) << name << " form " << form << ": " << decoded.error();
      EXPECT_EQ(*decoded, cases[i].message) << name << " form " << form;
    }
  }
}

}  // namespace
}  // namespace uvo
