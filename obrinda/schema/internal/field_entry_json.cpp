/*
 * Turns a field entry into its JSON form and back. Writing goes through one write_members overload
 * per options record, picked by std::visit; reading goes by type, which has to be known before the
 * options can be understood. The read_*_options functions start from a default record and let
 * core::read_record hand them the members by their position in kFields. Errors are JsonResult
 * values, passed up at the first failure. What the writer leaves out, such as a false coerce,
 * comes back from the record's defaults.
 */
#include "obrinda/schema/internal/field_entry_json.hpp"

#include <array>

#include "obrinda/core/json_record.hpp"
#include "obrinda/core/json_value.hpp"
#include "obrinda/core/json_writer.hpp"

namespace obrinda::schema {
namespace {

using core::JsonResult;
using core::JsonValue;
using core::JsonWriter;
using core::RecordField;
using core::RecordShape;

// Indexed by the enum's number when writing and searched by name when reading, so the order must
// follow IndexRecordOption.
constexpr std::array<std::string_view, 3> kRecordNames = {"basic", "freq", "position"};
// The same rule holds for DatePrecision: kMicroseconds is 2, and so is the place of
// "microseconds".
constexpr std::array<std::string_view, 4> kPrecisionNames = {"seconds", "milliseconds",
                                                             "microseconds", "nanoseconds"};

constexpr std::string_view kUntaggedFastError =
    "data did not match any variant of untagged enum FastFieldTextOptions";

// ---- writing ----

void write_flag(JsonWriter& w, std::string_view key, bool value) {
  w.key(key);
  w.value(value);
}

void write_indexing(JsonWriter& w, const TextFieldIndexing& indexing) {
  w.begin_object();
  w.key("record");
  w.value(kRecordNames[static_cast<std::size_t>(indexing.record)]);
  write_flag(w, "fieldnorms", indexing.fieldnorms);
  w.key("tokenizer");
  w.value(std::string_view(indexing.tokenizer));
  w.end_object();
}

void write_fast_text(JsonWriter& w, const FastFieldTextOptions& fast) {
  w.key("fast");
  // The two forms must stay distinguishable by their JSON kind, because read_fast_text chooses by
  // it: a bare true or false, or an object.
  if (const bool* flag = std::get_if<bool>(&fast)) {
    w.value(*flag);
    return;
  }
  w.begin_object();
  w.key("with_tokenizer");
  w.value(std::string_view(std::get<EnabledWithTokenizer>(fast).with_tokenizer));
  w.end_object();
}

void write_members(JsonWriter& w, const TextOptions& o) {
  // An absent indexing is left out here, while json_object writes it as null; both read back as
  // not indexed.
  if (o.indexing) {
    w.key("indexing");
    write_indexing(w, *o.indexing);
  }
  write_flag(w, "stored", o.stored);
  write_fast_text(w, o.fast);
  // Written only when true. The default is false, so a missing coerce means the same.
  if (o.coerce) write_flag(w, "coerce", true);
}

void write_members(JsonWriter& w, const NumericOptions& o) {
  write_flag(w, "indexed", o.indexed);
  write_flag(w, "fieldnorms", o.fieldnorms);
  write_flag(w, "fast", o.fast);
  write_flag(w, "stored", o.stored);
  if (o.coerce) write_flag(w, "coerce", true);
}

void write_members(JsonWriter& w, const DateOptions& o) {
  write_flag(w, "indexed", o.indexed);
  write_flag(w, "fieldnorms", o.fieldnorms);
  write_flag(w, "fast", o.fast);
  write_flag(w, "stored", o.stored);
  w.key("precision");
  w.value(kPrecisionNames[static_cast<std::size_t>(o.precision)]);
}

void write_members(JsonWriter& w, const FacetOptions& o) { write_flag(w, "stored", o.stored); }

void write_members(JsonWriter& w, const BytesOptions& o) {
  write_flag(w, "indexed", o.indexed);
  write_flag(w, "fieldnorms", o.fieldnorms);
  write_flag(w, "fast", o.fast);
  write_flag(w, "stored", o.stored);
}

void write_members(JsonWriter& w, const JsonObjectOptions& o) {
  write_flag(w, "stored", o.stored);
  w.key("indexing");
  if (o.indexing) {
    write_indexing(w, *o.indexing);
  } else {
    w.null();
  }
  write_fast_text(w, o.fast);
  write_flag(w, "expand_dots_enabled", o.expand_dots_enabled);
}

void write_members(JsonWriter& w, const IpAddrOptions& o) {
  write_flag(w, "fast", o.fast);
  write_flag(w, "stored", o.stored);
  write_flag(w, "indexed", o.indexed);
  write_flag(w, "fieldnorms", o.fieldnorms);
}

// ---- reading ----

JsonResult<void> read_flag(const JsonValue& value, bool& out) {
  // out is assigned only on success, so the caller's default survives a failed read.
  auto flag = core::read_bool(value);
  if (!flag) return std::unexpected(flag.error());
  out = *flag;
  return {};
}

// A flag that may be null: null leaves `out` empty.
JsonResult<void> read_optional_flag(const JsonValue& value, std::optional<bool>& out) {
  if (value.kind == JsonValue::Kind::kNull) return {};
  // Read into a plain bool first, so that out stays empty if the value is refused.
  bool flag = false;
  if (auto ok = read_flag(value, flag); !ok) return ok;
  out = flag;
  return {};
}

JsonResult<void> read_text(const JsonValue& value, std::string& out) {
  auto text = core::read_string(value);
  if (!text) return std::unexpected(text.error());
  out = std::move(*text);
  return {};
}

template <class Enum, std::size_t N>
JsonResult<void> read_enum(const JsonValue& value, const std::array<std::string_view, N>& names,
                           Enum& out) {
  // The index found in names is cast straight to the enum, so names[i] must spell the enumerator
  // numbered i: "position" is at 2 and gives kWithFreqsAndPositions.
  auto index = core::read_unit_variant(value, names);
  if (!index) return std::unexpected(index.error());
  out = static_cast<Enum>(*index);
  return {};
}

JsonResult<TextFieldIndexing> read_indexing(const JsonValue& value) {
  // The switch below goes by position in this list, so inserting or moving a name shifts its
  // cases; the last name is handled by default. The other readers follow the same pattern.
  static constexpr RecordField kFields[] = {
      {"record", false}, {"fieldnorms", false}, {"tokenizer", false}};
  // Members that are not given keep these defaults: basic, field norms on, tokenizer "default".
  TextFieldIndexing indexing;
  auto ok = core::read_record(value, {"TextFieldIndexing", kFields}, [&](std::size_t i, const JsonValue& v) {
    switch (i) {
      case 0: return read_enum(v, kRecordNames, indexing.record);
      case 1: return read_flag(v, indexing.fieldnorms);
      default: return read_text(v, indexing.tokenizer);
    }
  });
  if (!ok) return std::unexpected(ok.error());
  return indexing;
}

// Absent or null: not indexed.
JsonResult<void> read_optional_indexing(const JsonValue& value,
                                        std::optional<TextFieldIndexing>& out) {
  // null leaves out untouched, which is empty in the default records of both callers.
  if (value.kind == JsonValue::Kind::kNull) return {};
  auto indexing = read_indexing(value);
  if (!indexing) return std::unexpected(indexing.error());
  out = std::move(*indexing);
  return {};
}

// A boolean, or an object holding a "with_tokenizer" string (other members ignored).
JsonResult<void> read_fast_text(const JsonValue& value, FastFieldTextOptions& out) {
  if (value.kind == JsonValue::Kind::kBool) {
    out = value.boolean;
    return {};
  }
  if (value.kind == JsonValue::Kind::kObject) {
    const JsonValue* tokenizer = nullptr;
    bool repeated = false;
    for (const auto& member : value.members) {
      if (member.key != "with_tokenizer") continue;
      // Once a second "with_tokenizer" is seen this stays true, as tokenizer is never reset to
      // null; the object is then refused instead of the last one being taken.
      repeated = tokenizer != nullptr;
      tokenizer = &member.value;
    }
    if (tokenizer != nullptr && !repeated && tokenizer->kind == JsonValue::Kind::kString) {
      out = EnabledWithTokenizer{tokenizer->text};
      return {};
    }
  }
  // Reached by null, numbers, strings and arrays, and by objects such as {} or {"with_tokenizer":
  // 1}. The error points at the start of the whole value, not at the member.
  return std::unexpected(core::json_custom_error(std::string(kUntaggedFastError), value.start));
}

JsonResult<FieldOptions> read_text_options(const JsonValue& value) {
  static constexpr RecordField kFields[] = {
      {"indexing", false}, {"stored", false}, {"fast", false}, {"coerce", false}};
  TextOptions o;
  auto ok = core::read_record(value, {"TextOptions", kFields}, [&](std::size_t i, const JsonValue& v) {
    switch (i) {
      case 0: return read_optional_indexing(v, o.indexing);
      case 1: return read_flag(v, o.stored);
      case 2: return read_fast_text(v, o.fast);
      default: return read_flag(v, o.coerce);
    }
  });
  if (!ok) return std::unexpected(ok.error());
  return o;
}

JsonResult<FieldOptions> read_numeric_options(const JsonValue& value) {
  static constexpr RecordField kFields[] = {
      {"indexed", true}, {"fieldnorms", false}, {"fast", false}, {"stored", true}, {"coerce", false}};
  NumericOptions o;
  // Kept apart from o so that a missing or null fieldnorms can be told from an explicit false.
  std::optional<bool> fieldnorms;
  auto ok = core::read_record(value, {"NumericOptionsDeser", kFields}, [&](std::size_t i, const JsonValue& v) {
    switch (i) {
      case 0: return read_flag(v, o.indexed);
      case 1: return read_optional_flag(v, fieldnorms);
      case 2: return read_flag(v, o.fast);
      case 3: return read_flag(v, o.stored);
      default: return read_flag(v, o.coerce);
    }
  });
  if (!ok) return std::unexpected(ok.error());
  // Has to wait for the whole record, since indexed may come after fieldnorms. {"indexed": true,
  // "stored": true} gives norms on, an explicit false stays false, and with indexed false and no
  // fieldnorms the norms are off.
  o.fieldnorms = fieldnorms.value_or(o.indexed);
  return o;
}

JsonResult<FieldOptions> read_date_options(const JsonValue& value) {
  // Unlike in the numeric and bytes records, fieldnorms goes through read_flag and has no fallback
  // to indexed.
  static constexpr RecordField kFields[] = {{"indexed", true}, {"fieldnorms", true}, {"fast", false},
                                            {"stored", true}, {"precision", false}};
  DateOptions o;
  auto ok = core::read_record(value, {"DateOptions", kFields}, [&](std::size_t i, const JsonValue& v) {
    switch (i) {
      case 0: return read_flag(v, o.indexed);
      case 1: return read_flag(v, o.fieldnorms);
      case 2: return read_flag(v, o.fast);
      case 3: return read_flag(v, o.stored);
      default: return read_enum(v, kPrecisionNames, o.precision);
    }
  });
  if (!ok) return std::unexpected(ok.error());
  return o;
}

JsonResult<FieldOptions> read_facet_options(const JsonValue& value) {
  static constexpr RecordField kFields[] = {{"stored", true}};
  FacetOptions o;
  auto ok = core::read_record(value, {"FacetOptions", kFields},
                         [&](std::size_t, const JsonValue& v) { return read_flag(v, o.stored); });
  if (!ok) return std::unexpected(ok.error());
  return o;
}

JsonResult<FieldOptions> read_bytes_options(const JsonValue& value) {
  static constexpr RecordField kFields[] = {
      {"indexed", true}, {"fieldnorms", false}, {"fast", true}, {"stored", true}};
  BytesOptions o;
  std::optional<bool> fieldnorms;
  auto ok = core::read_record(value, {"BytesOptionsDeser", kFields}, [&](std::size_t i, const JsonValue& v) {
    switch (i) {
      case 0: return read_flag(v, o.indexed);
      case 1: return read_optional_flag(v, fieldnorms);
      case 2: return read_flag(v, o.fast);
      default: return read_flag(v, o.stored);
    }
  });
  if (!ok) return std::unexpected(ok.error());
  // Same fallback as in read_numeric_options. The result shows directly here, as
  // field_entry_has_fieldnorms reports the bytes flag without looking at indexed.
  o.fieldnorms = fieldnorms.value_or(o.indexed);
  return o;
}

JsonResult<FieldOptions> read_json_object_options(const JsonValue& value) {
  static constexpr RecordField kFields[] = {
      {"stored", true}, {"indexing", false}, {"fast", true}, {"expand_dots_enabled", false}};
  JsonObjectOptions o;
  auto ok = core::read_record(value, {"JsonObjectOptions", kFields}, [&](std::size_t i, const JsonValue& v) {
    switch (i) {
      case 0: return read_flag(v, o.stored);
      case 1: return read_optional_indexing(v, o.indexing);
      case 2: return read_fast_text(v, o.fast);
      default: return read_flag(v, o.expand_dots_enabled);
    }
  });
  if (!ok) return std::unexpected(ok.error());
  return o;
}

JsonResult<FieldOptions> read_ip_addr_options(const JsonValue& value) {
  static constexpr RecordField kFields[] = {
      {"fast", true}, {"stored", true}, {"indexed", true}, {"fieldnorms", true}};
  IpAddrOptions o;
  auto ok = core::read_record(value, {"IpAddrOptions", kFields}, [&](std::size_t i, const JsonValue& v) {
    switch (i) {
      case 0: return read_flag(v, o.fast);
      case 1: return read_flag(v, o.stored);
      case 2: return read_flag(v, o.indexed);
      default: return read_flag(v, o.fieldnorms);
    }
  });
  if (!ok) return std::unexpected(ok.error());
  return o;
}

// The type decides which record is expected, so the options of a bool are read as NumericOptions.
// options_fit holds the same mapping and the FieldEntry constructor checks it, so the two must
// agree.
JsonResult<FieldOptions> read_options(FieldType type, const JsonValue& value) {
  switch (type) {
    case FieldType::kText: return read_text_options(value);
    case FieldType::kU64:
    case FieldType::kI64:
    case FieldType::kF64:
    case FieldType::kBool: return read_numeric_options(value);
    case FieldType::kDate: return read_date_options(value);
    case FieldType::kFacet: return read_facet_options(value);
    case FieldType::kBytes: return read_bytes_options(value);
    case FieldType::kJsonObject: return read_json_object_options(value);
    case FieldType::kIpAddr: return read_ip_addr_options(value);
  }
  // Not reached for a type that came from read_enum, whose index lies within kFieldTypeNames; it
  // gives the function a result on every path.
  return read_text_options(value);
}

}  // namespace

void serialize_field_entry(JsonWriter& writer, const FieldEntry& entry) {
  writer.begin_object();
  writer.key("name");
  writer.value(std::string_view(entry.name()));
  writer.key("type");
  writer.value(field_type_name(entry.type()));
  writer.key("options");
  writer.begin_object();
  // options is the concrete record here, so overload resolution picks the writer; a new
  // alternative in FieldOptions without its own write_members does not compile.
  std::visit([&](const auto& options) { write_members(writer, options); }, entry.options());
  writer.end_object();
  writer.end_object();
}

core::JsonResult<FieldEntry> deserialize_field_entry(const JsonValue& value) {
  if (value.kind != JsonValue::Kind::kObject) {
    return std::unexpected(core::json_invalid_type(value, "struct FieldEntry"));
  }
  // "name" is read as it comes; "type" and "options" are kept aside and read once the object
  // has closed, "type" first, so that the options are read as the record of their kind.
  const JsonValue* name = nullptr;
  std::vector<const core::JsonMember*> kept;
  // Keys other than these three are ignored.
  for (const auto& member : value.members) {
    if (member.key == "name") {
      // Faults in the name are reported before any fault in type or options, even when those
      // members come earlier: {"type": "x", "name": 1} fails on the name.
      if (name != nullptr) return std::unexpected(core::json_duplicate_field("name", member.key_end));
      if (member.value.kind != JsonValue::Kind::kString) {
        return std::unexpected(core::json_invalid_type(member.value, "a string"));
      }
      name = &member.value;
    } else if (member.key == "type" || member.key == "options") {
      kept.push_back(&member);
    }
  }
  if (name == nullptr) return std::unexpected(core::json_missing_field("name", value.end));

  const JsonValue* type_value = nullptr;
  const JsonValue* options_value = nullptr;
  for (const core::JsonMember* member : kept) {
    // A reference to the pointer, so the assignment below fills type_value or options_value, and a
    // second member with that key finds it already set.
    const JsonValue*& slot = member->key == "type" ? type_value : options_value;
    if (slot != nullptr) return std::unexpected(core::json_duplicate_field(member->key, member->key_end));
    slot = &member->value;
  }
  if (type_value == nullptr) return std::unexpected(core::json_missing_field("type", value.end));
  FieldType type = FieldType::kText;
  // The type is settled before options is missed, so an entry with an unknown type and no options
  // reports the type.
  if (auto ok = read_enum(*type_value, kFieldTypeNames, type); !ok) return std::unexpected(ok.error());
  if (options_value == nullptr) return std::unexpected(core::json_missing_field("options", value.end));
  auto options = read_options(type, *options_value);
  if (!options) return std::unexpected(options.error());
  // The name is copied, as value is const, and not tested with is_valid_field_name, so a stored
  // "-x" loads. The constructor's fit check passes because read_options chose the record by the
  // same type.
  return FieldEntry(name->text, type, std::move(*options));
}

}  // namespace obrinda::schema
