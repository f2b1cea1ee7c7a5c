#pragma once
// The schema: the ordered, immutable list of an index's field entries with a name map, the
// builder that hands out field ids, the lookup of a field from a path that may reach into a
// JSON-object field, and the schema's JSON form (an array of field entries in id order).

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "obrinda/core/index_engine_error.hpp"
#include "obrinda/core/json_error.hpp"
#include "obrinda/schema/field_entry.hpp"

namespace obrinda::core {
struct JsonValue;
class JsonWriter;
}  // namespace obrinda::core

namespace obrinda::schema {

class Schema {
 public:
  // The entries in field id order.
  std::span<const FieldEntry> fields() const { return fields_; }
  std::size_t num_fields() const { return fields_.size(); }
  // One hash probe; absent for an unknown name.
  std::optional<Field> get_field(std::string_view name) const;
  // Requires: field.id < num_fields().
  const FieldEntry& get_field_entry(Field field) const { return fields_[field.id]; }
  const std::string& get_field_name(Field field) const { return fields_[field.id].name(); }

  // The same entries (name, type, options) in the same order.
  friend bool operator==(const Schema& a, const Schema& b) { return a.fields_ == b.fields_; }

 private:
  friend class SchemaBuilder;
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };

  std::vector<FieldEntry> fields_;
  std::unordered_map<std::string, Field, NameHash, std::equal_to<>> names_;
};

using SharedSchema = std::shared_ptr<const Schema>;

inline bool schemas_equal(const Schema& a, const Schema& b) { return a == b; }

class SchemaBuilder {
 public:
  // The new field's id is the number of fields before it. A name already present stops the
  // process with "Field already exists in schema {name}": schemas built in code name each
  // field once.
  Field add_field(FieldEntry entry);
  // The same for entries read from a file: a repeated name is the error text instead.
  std::expected<Field, std::string> try_add_field(FieldEntry entry);
  // Moves the entries into the shared schema; the builder is left empty.
  SharedSchema finish();

 private:
  Schema schema_;
};

// The field a path names and the rest of the path inside it (empty when the path is the
// field's name). The longest prefix that names a field wins; "\." in the prefix reaches a field
// whose name holds a dot. `sub_path` is a view of `path`, escapes kept.
struct FieldPath {
  Field field;
  std::string_view sub_path;
};
std::optional<FieldPath> schema_find_field_for_path(const Schema& schema, std::string_view path);

// The column under which the fast-field data of `path` is stored: the field's name, or for a
// sub-path of a JSON-object field its JSON path (segments joined by 0x01). Absent when no
// field matches or a sub-path follows another kind; InvalidArgument
// "Field \"name\" is not configured as fast field" when the field is not fast.
core::EngineResult<std::optional<std::string>> resolve_fast_field_column(const Schema& schema,
                                                                          std::string_view path);

// Writes the array of field entries.
void serialize_schema(core::JsonWriter& writer, const Schema& schema);
// Reads the array of field entries; ids follow the array order. Not an array: "invalid type:
// ..., expected struct Schema"; a repeated name: "Field already exists in schema {name}".
core::JsonResult<SharedSchema> deserialize_schema_fields(const core::JsonValue& value);

}  // namespace obrinda::schema
