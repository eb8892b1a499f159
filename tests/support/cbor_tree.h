// CBOR as the tests handle it: items as Value trees, built, encoded, decoded
// and shown in diagnostic notation, beside the cursor and the writer that the
// app itself uses.
#pragma once

#include "base/cbor_cursor.h"
#include "base/cbor_writer.h"
#include "tests/support/cbor_decoder.h"
#include "tests/support/cbor_diagnostic.h"
#include "tests/support/cbor_value.h"
