// CBOR (RFC 8949): the one codec behind UVO's wire formats (LAN messages, the
// pairing invite, the relay protocol). It knows nothing of those formats.
//
// - cbor_value.h: `Value`, a decoded item as a plain tree, and the major types.
// - cbor_writer.h: `Writer`, which appends items to a byte buffer.
// - cbor_cursor.h: `Cursor`, which reads an input one head at a time.
// - cbor_decoder.h: `decode`, which reads the first item of an input as a tree.
// - cbor_diagnostic.h: the texts of items, and diagnostic notation.
//
// Everything here is a pure function of its arguments; use it from any thread.
#pragma once

#include "base/cbor_cursor.h"
#include "base/cbor_decoder.h"
#include "base/cbor_diagnostic.h"
#include "base/cbor_value.h"
#include "base/cbor_writer.h"
