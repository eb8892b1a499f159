// What decoding a relay reply holds in memory: what the reply keeps, not
// what was sent. This program counts every allocation of its own, so it is
// a test binary of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "relay/relay_client.h"
#include "relay/relay_message.h"
#include "tests/support/cbor_test_util.h"
#include "tests/support/cbor_tree.h"
#include "tests/support/heap_count.h"

namespace uvo {
namespace {

// A reply of exactly one frame; see test::filled_item.
Bytes filled_frame(const std::function<void(cbor::Writer&)>& head, const Bytes& element,
                   const std::function<void(cbor::Writer&)>& tail) {
  return test::filled_item(MAX_FRAME_PLAINTEXT, head, element, tail);
}

const std::uint64_t kCreatedAt = 1797362734312;

void fetch_result_head(cbor::Writer& w) {
  w.map(3);
  w.text("type");
  w.text("fetch-result-v1");
  w.text("envelopes");
}

// The one envelope's fields up to its bytes.
void envelope_head(cbor::Writer& w) {
  fetch_result_head(w);
  w.array(1);
  w.map(4);
  w.text("id");
  w.bytes(Bytes(16, 1));
  w.text("from");
  w.bytes(Bytes(32, 2));
  w.text("envelope");
}

void envelope_tail(cbor::Writer& w) {
  w.text("created_at");
  w.uint(kCreatedAt);
  w.text("has_more");
  w.boolean(false);
}

struct Shape {
  const char* name;
  Bytes input;
};

// FetchResult replies that fill one frame, in each shape a relay may send:
// the envelope as a byte string, as an array of integers, in the array form,
// many small envelopes, or an entry that names no field.
std::vector<Shape> largest_replies() {
  Bytes byte_string;
  encode_relay_message(
      RelayMessage::FetchResult{{WireEnvelope{Bytes(16, 1), Bytes(32, 2),
                                              Bytes(MAX_FETCHABLE_ENVELOPE_BYTES, 7), kCreatedAt}},
                                false},
      byte_string);
  return {
      {"one envelope as a byte string", byte_string},
      {"one envelope as integers", filled_frame(envelope_head, {7}, envelope_tail)},
      {"array form, the envelope as integers", filled_frame(
                                                   [](cbor::Writer& w) {
                                                     w.array(3);
                                                     w.text("fetch-result-v1");
                                                     w.array(1);
                                                     w.array(4);
                                                     w.bytes(Bytes(16, 1));
                                                     w.bytes(Bytes(32, 2));
                                                   },
                                                   {7},
                                                   [](cbor::Writer& w) {
                                                     w.uint(kCreatedAt);
                                                     w.boolean(false);
                                                   })},
      {"many empty envelopes in the array form",
       filled_frame(fetch_result_head, {0x84, 0x40, 0x40, 0x40, 0x00},
                    [](cbor::Writer& w) {
                      w.text("has_more");
                      w.boolean(false);
                    })},
      {"an entry of empty arrays", filled_frame(
                                       [](cbor::Writer& w) {
                                         w.map(4);
                                         w.text("type");
                                         w.text("fetch-result-v1");
                                         w.text("envelopes");
                                         w.array(0);
                                         w.text("has_more");
                                         w.boolean(true);
                                         w.text("x");
                                       },
                                       {0x80}, [](cbor::Writer&) {})},
  };
}

// The heap that a decoded reply holds.
std::size_t kept(const RelayMessage& reply) {
  const auto* result = reply.get<RelayMessage::FetchResult>();
  if (result == nullptr)
    return 0;
  std::size_t bytes = result->envelopes.capacity() * sizeof(WireEnvelope);
  for (const WireEnvelope& e : result->envelopes)
    bytes += e.id.capacity() + e.from.capacity() + e.envelope.capacity();
  return bytes;
}

TEST(RelayMemory, LargestRepliesOfEachShapeCostWhatTheyKeep) {
  for (const Shape& shape : largest_replies()) {
    ASSERT_EQ(shape.input.size(), MAX_FRAME_PLAINTEXT) << shape.name;
    Result<RelayMessage> decoded = fail(std::string());
    std::size_t peak = test::peak_heap_of([&] { decoded = decode_relay_message(shape.input); });
    ASSERT_TRUE(decoded.ok()) << shape.name << ": " << decoded.error();
    ASSERT_NE(decoded->get<RelayMessage::FetchResult>(), nullptr) << shape.name;
    EXPECT_LE(peak, kept(*decoded) + 16 * 1024) << shape.name;
    std::printf("%-40s %6zu bytes in, %7zu kept, peak heap %7zu\n", shape.name, shape.input.size(),
                kept(*decoded), peak);
  }
}

}  // namespace
}  // namespace uvo
