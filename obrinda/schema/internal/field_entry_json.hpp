#pragma once
// The JSON form of a field entry, as the schema is stored in "meta.json":
// {"name": ..., "type": "text", "options": {...}}. The reader follows the engine's record
// rules (members in any order, unknown ones skipped, defaults for the members a record may
// leave out, the array form of option records).

#include "obrinda/core/json_error.hpp"
#include "obrinda/schema/field_entry.hpp"

namespace obrinda::core {
struct JsonValue;
class JsonWriter;
}  // namespace obrinda::core

namespace obrinda::schema {

// Writes the entry object: "name", "type", "options" with every member the kind always writes.
void serialize_field_entry(core::JsonWriter& writer, const FieldEntry& entry);

// Reads one entry object. The name is taken as it is (the name rule is not applied).
core::JsonResult<FieldEntry> deserialize_field_entry(const core::JsonValue& value);

}  // namespace obrinda::schema
