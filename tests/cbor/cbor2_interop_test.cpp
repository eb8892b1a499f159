// Our codec against cbor2, an independent implementation. One table: each row is
// a value as Python writes it and the same value as ours. For every row cbor2's
// encoding must decode here to ours, ours must decode in cbor2 to the Python
// value, and, where both write the same canonical form, the bytes must match.
#include <gtest/gtest.h>

#include <cmath>

#include "cbor.h"
#include "cbor2_peer.h"
#include "cbor_test_util.h"

namespace uvo::cbor {
namespace {

struct Row {
  const char* python;
  Value ours;
  bool same_bytes = true;
};

Value T(std::string_view s) {
  return Value::text(s);
}
Value U(std::uint64_t n) {
  return Value::uint(n);
}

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
      {"float('inf')", Value::float64(INFINITY), false},  // cbor2 writes it as a half float
      {"CBORTag(4000, [1, 'a'])", Value::array({U(1), T("a")}).tagged(4000)},
      {"CBORTag(100, CBORTag(200, b''))", Value::bytes_of("").tagged(200).tagged(100)},
  };
}

TEST(Cbor2Interop, ValuesAgreeBothWays) {
  auto table = rows();
  std::vector<std::string> requests;
  for (const Row& row : table)
    requests.push_back(std::string("E\t") + row.python);
  for (const Row& row : table) {
    requests.push_back("D\t" + test::hex(encode(row.ours)) + "\t" + row.python);
  }
  auto answers = test::run_cbor2(requests);
  for (std::size_t i = 0; i < table.size(); ++i) {
    const Row& row = table[i];
    const std::string& theirs = answers[i];
    auto decoded = decode(test::unhex(theirs));
    ASSERT_TRUE(decoded.ok()) << row.python << ": " << decoded.error();
    EXPECT_EQ(*decoded, row.ours) << row.python << ": " << diagnostic(*decoded);
    if (row.same_bytes) {
      EXPECT_EQ(test::hex(encode(row.ours)), theirs) << row.python;
    }
    EXPECT_EQ(answers[table.size() + i], "ok") << row.python;
  }
}

}  // namespace
}  // namespace uvo::cbor
