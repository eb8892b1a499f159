// What a decode costs in memory. Hostile inputs of a megabyte must fail with
// their exact texts while the decoder's heap stays within a small multiple of
// the input, and under an address-space limit no allocation failure escapes
// the decoder. This program counts every allocation of its own, so it is a
// test binary of its own.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/support/address_space.h"
#include "tests/support/cbor_tree.h"
#include "tests/support/heap_count.h"

namespace uvo::cbor {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;

void put_head(Bytes& out, std::uint8_t initial, std::uint32_t argument) {
  out.push_back(initial);
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(argument >> shift));
}

// Array (0x9a) or map (0xba) heads, each declaring as many items as the bytes
// after it could hold.
Bytes nested_heads(std::uint8_t initial, std::size_t size) {
  size -= size % 5;
  Bytes out;
  while (out.size() + 5 <= size) {
    std::size_t after = size - out.size() - 5;
    put_head(out, initial, static_cast<std::uint32_t>(initial == 0xba ? after / 2 : after));
  }
  return out;
}

// One definite array of empty arrays, `size` bytes in all.
Bytes empty_arrays(std::size_t size) {
  Bytes out;
  put_head(out, 0x9a, static_cast<std::uint32_t>(size - 5));
  out.resize(size, 0x80);
  return out;
}

// The same with an indefinite outer array.
Bytes indefinite_empty_arrays(std::size_t size) {
  Bytes out{0x9f};
  out.resize(size - 1, 0x80);
  out.push_back(0xff);
  return out;
}

Bytes byte_string(std::size_t length) {
  Bytes out;
  put_head(out, 0x5a, static_cast<std::uint32_t>(length));
  out.resize(5 + length, 0x07);
  return out;
}

struct Measured {
  bool ok;
  std::string error;
  std::size_t peak;  // heap bytes above what was live before the decode
};

Measured decode_measured(const Bytes& input) {
  Result<Value> decoded = fail(std::string());
  std::size_t peak = test::peak_heap_of([&] { decoded = decode(input); });
  return {decoded.ok(), decoded.ok() ? "" : decoded.error(), peak};
}

// What the decoder allows a tree of a 1 MiB input.
constexpr std::size_t kBudget = 16 * kMiB + 64 * 1024;
const std::string kBudgetText =
    "decoded items need more than " + std::to_string(kBudget) + " bytes of memory at offset ";

struct Hostile {
  const char* name;
  Bytes input;
  std::string error;  // exact, or a prefix when it ends with "offset "
};

std::vector<Hostile> hostile_inputs() {
  return {
      {"nested array heads", nested_heads(0x9a, kMiB),
       "nesting deeper than 256 levels at offset 1280"},
      {"nested map heads", nested_heads(0xba, kMiB),
       "nesting deeper than 256 levels at offset 1280"},
      {"empty arrays", empty_arrays(kMiB), kBudgetText},
      {"empty arrays, indefinite", indefinite_empty_arrays(kMiB), kBudgetText},
  };
}

void expect_error(const Hostile& hostile, const std::string& error) {
  if (hostile.error.ends_with("offset ")) {
    EXPECT_TRUE(error.starts_with(hostile.error)) << hostile.name << ": " << error;
    EXPECT_NE(error.find_first_of("0123456789", hostile.error.size()), std::string::npos);
  } else {
    EXPECT_EQ(error, hostile.error) << hostile.name;
  }
}

TEST(CborMemory, HostileInputsFailWithinASmallMultipleOfTheirSize) {
  for (const Hostile& hostile : hostile_inputs()) {
    Measured run = decode_measured(hostile.input);
    ASSERT_FALSE(run.ok) << hostile.name;
    expect_error(hostile, run.error);
    EXPECT_LE(run.peak, kBudget) << hostile.name;
  }
}

TEST(CborMemory, LargeHonestItemsStillDecode) {
  // A message's bulk is one byte string; its copy is the tree's only cost.
  Measured bytes = decode_measured(byte_string(kMiB));
  EXPECT_TRUE(bytes.ok) << bytes.error;
  EXPECT_LE(bytes.peak, 2 * kMiB);
  // Records of many small items, such as bytes sent as an array of integers.
  Bytes integers;
  put_head(integers, 0x9a, 500);
  integers.resize(5 + 500, 0x17);
  EXPECT_TRUE(decode_measured(integers).ok);
}

// ---- Under an address-space limit, in a child process ----

std::size_t address_space_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

struct ChildOutcome {
  bool exited_normally;
  std::string text;  // the error text, or "ok"
};

// Decodes `input` in a child whose address space may grow by `headroom` only.
ChildOutcome decode_limited(const Bytes& input, std::size_t headroom) {
  int channel[2];
  if (pipe(channel) != 0)
    return {false, "pipe failed"};
  pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    // Large blocks from fresh mappings, so that free heap the parent left
    // behind cannot serve them beyond the limit.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    std::size_t limit = address_space_bytes() + headroom;
    rlimit bound{limit, limit};
    setrlimit(RLIMIT_AS, &bound);
    auto decoded = decode(input);
    std::string text = decoded ? "ok" : decoded.error();
    ssize_t written = write(channel[1], text.data(), text.size());
    _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 3);
  }
  close(channel[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return {WIFEXITED(status) && WEXITSTATUS(status) == 0, text};
}

TEST(CborMemory, HostileInputsFailTheSameUnderAMemoryLimit) {
  if (!test::kAddressSpaceCanBeLimited)
    GTEST_SKIP() << "a sanitizer's shadow memory needs an unlimited address space";
  for (const Hostile& hostile : hostile_inputs()) {
    ChildOutcome outcome = decode_limited(hostile.input, 64 * kMiB);
    ASSERT_TRUE(outcome.exited_normally) << hostile.name << " ended abnormally";
    expect_error(hostile, outcome.text);
  }
}

TEST(CborMemory, AnAllocationRefusedIsAnErrorText) {
  if (!test::kAddressSpaceCanBeLimited)
    GTEST_SKIP() << "a sanitizer's shadow memory needs an unlimited address space";
  ChildOutcome outcome = decode_limited(byte_string(4 * kMiB), 256 * 1024);
  ASSERT_TRUE(outcome.exited_normally);
  EXPECT_EQ(outcome.text, "out of memory at offset 5");
}

}  // namespace
}  // namespace uvo::cbor
