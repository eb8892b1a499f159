// Our codec and the LAN messages against cbor2, an independent implementation.
// One table: each row is a value as Python writes it and the same value or
// message as ours. cbor2's encoding must decode here to ours; unless the row is
// a lenient form that we read but never write, ours must decode in cbor2 to the
// Python value and, where both write the same canonical form, match byte for byte.
#include <gtest/gtest.h>

#include <cmath>

#include <variant>

#include "pairing/lan_messages.h"
#include "tests/support/cbor2_peer.h"
#include "tests/support/cbor_test_util.h"
#include "tests/support/cbor_tree.h"
#include "tests/support/lan_test_util.h"

namespace uvo::cbor {
namespace {

// Both checks cbor2's decoding of ours and byte equality. NotSameBytes skips only byte equality.
// DecodeOnly skips both and tests just that cbor2's bytes decode here.
enum class Check { Both, NotSameBytes, DecodeOnly };

// `python` is sent verbatim to the cbor2 helper as an expression. `ours` holds either a bare codec
// Value or a whole LAN message, so one table covers both layers.
struct Row {
  std::string python;
  std::variant<Value, UvoMessage> ours;
  Check check = Check::Both;
};

// Dispatches on the variant: a Value goes through the codec's encode and a message through
// test::encode.
Bytes our_encoding(const Row& row) {
  if (auto* v = std::get_if<Value>(&row.ours))
    return encode(*v);
  return test::encode(std::get<UvoMessage>(row.ours));
}

// Empty when `bytes` decode here to the row's value.
std::string mismatch(const Row& row, const Bytes& bytes) {
  // Value rows decode with the codec and message rows with UvoMessage::decode. A failure returns
  // the decoder's error, and an unequal result returns a printed form of what was decoded, so the
  // failing EXPECT shows it.
  if (auto* v = std::get_if<Value>(&row.ours)) {
    auto decoded = decode(bytes);
    if (!decoded)
      return decoded.error();
    return *decoded == *v ? "" : diagnostic(*decoded);
  }
  auto decoded = UvoMessage::decode(bytes);
  if (!decoded)
    return decoded.error();
  return *decoded == std::get<UvoMessage>(row.ours) ? "" : test::fmt_debug(*decoded);
}

// One-letter builders keep the table rows short.
Value T(std::string_view s) {
  return Value::text(s);
}
Value U(std::uint64_t n) {
  return Value::uint(n);
}

// Byte i holds i truncated to 8 bits. For example, counting(40) is 0..39, matching Python's
// bytes(range(40)).
Bytes counting(std::size_t n) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = static_cast<std::uint8_t>(i);
  return out;
}

// repeated(counting(256), 300) gives 76800 bytes, the same as Python's bytes(range(256)) * 300.
Bytes repeated(const Bytes& part, std::size_t times) {
  Bytes out;
  for (std::size_t i = 0; i < times; ++i)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The integer rows sit on each side of a change in CBOR head size (23/24, 255/256, 65535/65536,
// 2**32-1/2**32). Because CBOR stores a negative n as -1-n, -2**64 pairs with
// Value::negative(UINT64_MAX).
std::vector<Row> rows() {
  return {
      {"0", U(0)},
      {"23", U(23)},
      {"24", U(24)},
      {"255", U(255)},
      {"256", U(256)},
      {"65535", U(65535)},
      {"65536", U(65536)},
      {"2**32 - 1", U(0xFFFFFFFF)},
      {"2**32", U(0x100000000)},
      {"2**64 - 1", U(UINT64_MAX)},
      {"-1", Value::integer(-1)},
      {"-24", Value::integer(-24)},
      {"-25", Value::integer(-25)},
      {"-2**64", Value::negative(UINT64_MAX)},
      {"b''", Value::bytes_of("")},
      {"bytes(range(256))",
       [] {
         // Builds the 256 byte values 0..255 in order inside one std::string.
         std::string all;
         for (int i = 0; i < 256; ++i)
           all += static_cast<char>(i);
         return Value::bytes_of(all);
       }()},
      {"'\\u00fc\\u6c34\\U0001f600'", T("\xc3\xbc\xe6\xb0\xb4\xf0\x9f\x98\x80")},
      {"'x' * 70000", T(std::string(70000, 'x'))},
      {"[]", Value::array({})},
      {"[1, [2, 3], 'a']", Value::array({U(1), Value::array({U(2), U(3)}), T("a")})},
      {"list(range(30))",
       [] {
         std::vector<Value> items;
         for (int i = 0; i < 30; ++i)
           items.push_back(U(i));
         return Value::array(items);
       }()},
      {"{'type': 'x', 'b': b'\\x01', 3: None}",
       Value::map({{T("type"), T("x")}, {T("b"), Value::bytes_of("\x01")}, {U(3), Value::null()}})},
      {"{b'k': {}}", Value::map({{Value::bytes_of("k"), Value::map({})}})},
      {"[False, True, None, undefined]", Value::array({Value::boolean(false), Value::boolean(true),
                                                       Value::null(), Value::undefined()})},
      {"CBORSimpleValue(99)", Value::simple(99)},
      {"1.1", Value::float64(1.1)},
      {"-0.25", Value::float64(-0.25)},
      {"float('inf')", Value::float64(INFINITY), Check::NotSameBytes},  // cbor2 writes f9 7c00
      {"CBORTag(4000, [1, 'a'])", Value::array({U(1), T("a")}).tagged(4000)},
      {"CBORTag(100, CBORTag(200, b''))", Value::bytes_of("").tagged(200).tagged(100)},
      // The LAN messages as we write them.
      {"{'type': 'ping-v1'}", UvoMessage(Ping{})},
      {"{'type': 'pong-v1'}", UvoMessage(Pong{})},
      {"{'type': 'identity-v1', 'name': 'Ann', 'device': 'laptop \u2713'}",
       UvoMessage(Identity{"Ann", "laptop \xe2\x9c\x93"})},
      {"{'type': 'vault-transfer-v1', 'filename': 'v.json', 'vault_bytes': bytes(range(40)), "
       "'note': None, 'timestamp': 1700000000000}",
       UvoMessage(VaultTransfer{"v.json", counting(40), std::nullopt, 1700000000000})},
      {"{'type': 'vault-transfer-v1', 'filename': 'f', 'vault_bytes': bytes(range(256)) * 300, "
       "'note': 'hello', 'timestamp': 2**64 - 1}",
       UvoMessage(VaultTransfer{"f", repeated(counting(256), 300), "hello", UINT64_MAX})},
      // Forms that other peers write and we read.
      {"{'device': 'B', 'type': 'identity-v1', 'x': [1, {}], 'name': 'A'}",
       UvoMessage(Identity{"A", "B"}), Check::DecodeOnly},
      {"['identity-v1', 'A', b'B']", UvoMessage(Identity{"A", "B"}), Check::DecodeOnly},
      {"{b'type': b'identity-v1', b'name': b'A', 1: 'B', 7: None}", UvoMessage(Identity{"A", "B"}),
       Check::DecodeOnly},
      {"{'type': 'vault-transfer-v1', 'filename': 'f', 'vault_bytes': [1, 2, 3], 'timestamp': 5}",
       UvoMessage(VaultTransfer{"f", {1, 2, 3}, std::nullopt, 5}), Check::DecodeOnly},
      {"['vault-transfer-v1', 'f', 'AB', undefined, 5]",
       UvoMessage(VaultTransfer{"f", {'A', 'B'}, std::nullopt, 5}), Check::DecodeOnly},
      {"{'extra': 1.5, 'type': CBORTag(55799, 'ping-v1'), -1: None}", UvoMessage(Ping{}),
       Check::DecodeOnly},
  };
}

TEST(Cbor2Interop, ValuesAndMessagesAgreeBothWays) {
  // Every encode request ("E") comes first, then every decode request ("D") carrying our hex.
  // Answers come back in request order, so answer i is cbor2's hex for row i and answer
  // table.size()+i is its verdict on our bytes.
  auto table = rows();
  std::vector<std::string> requests;
  for (const Row& row : table)
    requests.push_back("E\t" + row.python);
  for (const Row& row : table)
    requests.push_back("D\t" + to_hex(our_encoding(row)) + "\t" + row.python);
  auto answers = test::run_cbor2(requests);
  for (std::size_t i = 0; i < table.size(); ++i) {
    const Row& row = table[i];
    const std::string& theirs = answers[i];
    // Runs for every row, DecodeOnly included: cbor2's encoding of the Python value must decode
    // here to ours.
    EXPECT_EQ(mismatch(row, test::unhex(theirs)), "") << row.python;
    // DecodeOnly forms are never written by us, so there is no byte comparison and no cbor2
    // verdict to check.
    if (row.check == Check::DecodeOnly)
      continue;
    if (row.check == Check::Both) {
      EXPECT_EQ(to_hex(our_encoding(row)), theirs) << row.python;
    }
    // "ok" is the verdict the helper must return when our encoding decodes in cbor2 to the row's
    // Python value.
    EXPECT_EQ(answers[table.size() + i], "ok") << row.python;
  }
}

}  // namespace
}  // namespace uvo::cbor
