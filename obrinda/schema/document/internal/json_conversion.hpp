#pragma once
// JSON values as document values.

#include "obrinda/core/json_value.hpp"
#include "obrinda/schema/document/internal/deserialize_error.hpp"
#include "obrinda/schema/document/internal/value.hpp"

namespace obrinda::schema::document {

// null -> Null, booleans -> Bool, integers 0..2^63-1 and negative ones -> I64, larger ones ->
// U64, other numbers -> F64; a string that starts with an ASCII digit and is an RFC 3339
// date-time -> DateTime (UTC nanoseconds), any other string -> String; arrays in order;
// objects by ascending key bytes (the last of repeated keys wins). A date-time whose year
// leaves the 64-bit nanosecond range is refused.
DeserializeResult<OwnedValue> convert_to_owned_value(const core::JsonValue& json);

}  // namespace obrinda::schema::document
