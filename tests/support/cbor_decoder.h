// Decodes one CBOR item into a Value tree: what the tests read items with, and
// the fuzz targets' reference that the record reader, which reads straight
// from the bytes, must agree with. `decode` reads the first complete item of
// its input and ignores what follows. It accepts definite and
// indefinite lengths, refuses arrays and maps nested deeper than `kMaxDepth`,
// checks that texts are UTF-8, and refuses a length that claims more bytes
// than remain before allocating anything. The decoded tree may take at most
// 16 bytes of memory per input byte plus 64 KiB; an input that needs more
// fails. Bad input, and an allocator that refuses, are an error text, never
// an exception, a crash or an over-read. A pure function; use it from any
// thread.
#pragma once

#include <cstdint>
#include <span>

#include "base/cbor_cursor.h"
#include "base/result.h"
#include "tests/support/cbor_value.h"

namespace uvo::cbor {

// The first complete item of `input`; bytes after it are ignored. Failures read
// like "unexpected end of input at offset 7".
Result<Value> decode(std::span<const std::uint8_t> input);
// The same, with strings of definite length left in `input` (Value::borrowed),
// which must then outlive the tree.
Result<Value> decode_borrowed(std::span<const std::uint8_t> input);

}  // namespace uvo::cbor
