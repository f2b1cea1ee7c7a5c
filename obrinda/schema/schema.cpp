/*
 * Keeps a schema's fields in one vector, where an entry's position is its id, with a name map
 * beside it that holds one id for each entry. Entries enter through the builder's try_add_field,
 * whether they come from code or from JSON, and finish seals them into a const shared object. Path
 * lookup tries candidate names from longest to shortest; the column resolver builds on it and
 * splits what is left into JSON path segments.
 */
#include "obrinda/schema/schema.hpp"

#include "obrinda/common/io_error.hpp"
#include "obrinda/common/json_path_writer.hpp"
#include "obrinda/core/debug_text.hpp"
#include "obrinda/core/json_record.hpp"
#include "obrinda/core/json_value.hpp"
#include "obrinda/core/json_writer.hpp"
#include "obrinda/schema/internal/field_entry_json.hpp"

namespace obrinda::schema {
namespace {

std::string already_exists(std::string_view name) {
  return "Field already exists in schema " + std::string(name);
}

// Offsets of the dots not preceded by an escaping backslash.
std::vector<std::size_t> unescaped_dots(std::string_view path) {
  // A backslash consumes the character after it, so in a\.b.c just offset 4 is returned, and a dot
  // after a doubled backslash splits again.
  std::vector<std::size_t> dots;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '\\') {
      ++i;
    } else if (path[i] == '.') {
      dots.push_back(i);
    }
  }
  return dots;
}

// `segment` without its escaping backslashes.
std::string unescape(std::string_view segment) {
  std::string out;
  out.reserve(segment.size());
  for (std::size_t i = 0; i < segment.size(); ++i) {
    // A lone backslash at the end has nothing to escape and is kept.
    if (segment[i] == '\\' && i + 1 < segment.size()) ++i;
    out.push_back(segment[i]);
  }
  return out;
}

// The segments of `path` split at unescaped dots, each unescaped.
std::vector<std::string> split_json_path(std::string_view path) {
  std::vector<std::string> segments;
  std::size_t begin = 0;
  for (std::size_t dot : unescaped_dots(path)) {
    segments.push_back(unescape(path.substr(begin, dot - begin)));
    begin = dot + 1;
  }
  // The tail after the last dot is a segment too, so an empty path gives one empty segment.
  segments.push_back(unescape(path.substr(begin)));
  return segments;
}

}  // namespace

std::optional<Field> Schema::get_field(std::string_view name) const {
  auto it = names_.find(name);
  if (it == names_.end()) return std::nullopt;
  return it->second;
}

Field SchemaBuilder::add_field(FieldEntry entry) {
  auto field = try_add_field(std::move(entry));
  if (!field) common::fatal(field.error());
  return *field;
}

std::expected<Field, std::string> SchemaBuilder::try_add_field(FieldEntry entry) {
  Field field{static_cast<std::uint32_t>(schema_.fields_.size())};
  // The insert comes first because it detects a repeated name before the vector changes, and
  // because entry.name() must be read before the entry is moved.
  auto [it, inserted] = schema_.names_.try_emplace(entry.name(), field);
  if (!inserted) return std::unexpected(already_exists(entry.name()));
  schema_.fields_.push_back(std::move(entry));
  return field;
}

SharedSchema SchemaBuilder::finish() {
  auto schema = std::make_shared<const Schema>(std::move(schema_));
  // A moved-from schema has unspecified contents, so a fresh one is assigned to make ids start at
  // 0 again.
  schema_ = Schema();
  return schema;
}

std::optional<FieldPath> schema_find_field_for_path(const Schema& schema, std::string_view path) {
  // The whole path is looked up as written, so an escaped name with nothing after it, such as
  // a\.b, does not find the field a.b.
  if (auto field = schema.get_field(path)) return FieldPath{*field, {}};
  std::vector<std::size_t> dots = unescaped_dots(path);
  for (auto it = dots.rbegin(); it != dots.rend(); ++it) {
    std::string_view prefix = path.substr(0, *it);
    std::string_view rest = path.substr(*it + 1);
    if (auto field = schema.get_field(prefix)) return FieldPath{*field, rest};
    // Splitting at the unescaped dots, unescaping and joining with '.' drops the backslashes.
    if (prefix.find('\\') == std::string_view::npos) continue;
    if (auto field = schema.get_field(unescape(prefix))) return FieldPath{*field, rest};
  }
  return std::nullopt;
}

core::EngineResult<std::optional<std::string>> resolve_fast_field_column(const Schema& schema,
                                                                          std::string_view path) {
  auto found = schema_find_field_for_path(schema, path);
  if (!found) return std::nullopt;
  const FieldEntry& entry = schema.get_field_entry(found->field);
  const auto* json = entry.options_as<JsonObjectOptions>();
  // This comes before the fast check, so a sub-path of a text field is absent even when that field
  // is not fast.
  if (!found->sub_path.empty() && json == nullptr) return std::nullopt;
  if (!field_entry_is_fast(entry)) {
    return std::unexpected(core::IndexEngineError::invalid_argument(
        "Field " + core::debug_quote(entry.name()) + " is not configured as fast field"));
  }
  if (json == nullptr || found->sub_path.empty()) return entry.name();
  common::JsonPathWriter writer;
  // The name goes in before dot expansion is set, so the setting is made just for the sub-path
  // segments.
  writer.push_segment(entry.name());
  writer.set_expand_dots(json->expand_dots_enabled);
  for (const std::string& segment : split_json_path(found->sub_path)) writer.push_segment(segment);
  return std::string(writer.path());
}

void serialize_schema(core::JsonWriter& writer, const Schema& schema) {
  writer.begin_array();
  for (const FieldEntry& entry : schema.fields()) serialize_field_entry(writer, entry);
  writer.end_array();
}

core::JsonResult<SharedSchema> deserialize_schema_fields(const core::JsonValue& value) {
  if (value.kind != core::JsonValue::Kind::kArray) {
    return std::unexpected(core::json_invalid_type(value, "struct Schema"));
  }
  SchemaBuilder builder;
  for (const core::JsonValue& item : value.items) {
    auto entry = deserialize_field_entry(item);
    if (!entry) return std::unexpected(entry.error());
    if (auto field = builder.try_add_field(std::move(*entry)); !field) {
      // Reading stops at the first bad entry; item.end places the error at the entry that repeats
      // the name.
      return std::unexpected(core::json_custom_error(field.error(), item.end));
    }
  }
  return builder.finish();
}

}  // namespace obrinda::schema
