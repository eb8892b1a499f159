// Whether a field of a record may be left out, in the JSON and the CBOR
// record tables alike (base/json_record.h, base/cbor_field.h).
#pragma once

namespace uvo {

enum class Presence {
  Required,  // absent: "missing field `{name}`"
  Optional,  // absent: the record's default value stays
};

}  // namespace uvo
