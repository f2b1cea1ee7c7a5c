/*
 * Turns document values into records of a columnar writer, choosing the column from the field and
 * the value. create fills tables indexed by field id, and add_value relies on them, ignoring
 * fields that have no column name there. Plain values and arrays are recorded under the field's
 * name by add_leaf_or_array; an object switches to add_json_object and add_json_value, which call
 * each other and name columns by the path in json_path_. That path is shared member state, so one
 * value has to be finished before another is added.
 */
#include "obrinda/fastfield/fast_field_writer.hpp"

#include "obrinda/columnar/columnar/dynamic_column.hpp"
#include "obrinda/core/debug_text.hpp"
#include "obrinda/schema/document/value_codec.hpp"
#include "obrinda/tokenizer/tokenized_string.hpp"

namespace obrinda::fastfield {

namespace {

using columnar::ColumnarWriter;
using columnar::ColumnTypeCode;
using schema::FieldType;
using schema::document::CompactDocument;
using schema::document::CompactValue;
using schema::document::NodeType;
using schema::document::ValueRef;

// Only text and JSON options carry a fast-field text setting. For other fields, and for a setting
// that names no tokenizer, the result is empty, and record_str then stores each string whole as
// one term.
std::optional<std::string> fast_tokenizer_name(const schema::FieldEntry& entry) {
  const schema::FastFieldTextOptions* fast = nullptr;
  if (const auto* text = entry.options_as<schema::TextOptions>()) fast = &text->fast;
  if (const auto* json = entry.options_as<schema::JsonObjectOptions>()) fast = &json->fast;
  if (fast == nullptr) return std::nullopt;
  if (const auto* named = std::get_if<schema::EnabledWithTokenizer>(fast)) return named->with_tokenizer;
  return std::nullopt;
}


core::EngineResult<void> io_error(common::IoError error) {
  return std::unexpected(core::IndexEngineError::io(std::move(error)));
}

// Reached only for leaves inside JSON objects. The same kinds of value directly under a fast field
// are recorded by add_leaf_or_array.
core::EngineResult<void> unsupported(std::string_view what) {
  return std::unexpected(core::IndexEngineError::invalid_argument(
      std::string(what) + " support in dynamic fields is not yet implemented"));
}

ColumnarWriter::Bytes bytes_of(std::string_view s) { return ColumnarWriter::bytes_of(s); }

}  // namespace

// An empty result makes create skip the declaration, so an object field has no column until a
// value is recorded under one of its paths.
std::optional<columnar::ColumnTypeCode> fast_field_column_type(schema::FieldType type) {
  switch (type) {
    case FieldType::kText: return ColumnTypeCode::kStr;
    case FieldType::kU64: return ColumnTypeCode::kU64;
    case FieldType::kI64: return ColumnTypeCode::kI64;
    case FieldType::kF64: return ColumnTypeCode::kF64;
    case FieldType::kBool: return ColumnTypeCode::kBool;
    case FieldType::kDate: return ColumnTypeCode::kDateTime;
    case FieldType::kFacet: return ColumnTypeCode::kStr;
    case FieldType::kBytes: return ColumnTypeCode::kBytes;
    case FieldType::kIpAddr: return ColumnTypeCode::kIpAddr;
    case FieldType::kJsonObject: return std::nullopt;
  }
  return std::nullopt;
}

// Integer division drops the remainder and the multiplication restores the scale. With
// milliseconds, 1'234'567'891 / 1'000'000 is 1'234, which gives 1'234'000'000. Division rounds
// toward zero, so before the epoch the result moves later: with seconds, -1'500'000'000 becomes
// -1'000'000'000.
std::int64_t truncate_date(std::int64_t nanos, schema::DatePrecision precision) {
  std::int64_t unit = 1;
  switch (precision) {
    case schema::DatePrecision::kSeconds: unit = 1'000'000'000; break;
    case schema::DatePrecision::kMilliseconds: unit = 1'000'000; break;
    case schema::DatePrecision::kMicroseconds: unit = 1'000; break;
    case schema::DatePrecision::kNanoseconds: unit = 1; break;
  }
  return nanos / unit * unit;
}

// The tables get one entry per schema field, fast or not, so that a field id can index them
// directly.
core::EngineResult<FastFieldWriter> FastFieldWriter::create(
    const schema::Schema& schema, const tokenizer::TokenizerManager& tokenizers) {
  FastFieldWriter writer;
  const std::size_t n = schema.num_fields();
  writer.column_names_.resize(n);
  writer.tokenizers_.resize(n);
  writer.precisions_.assign(n, schema::DatePrecision::kSeconds);
  writer.expand_dots_.assign(n, false);
  writer.numeric_types_.resize(n);
  writer.numerical_columns_.assign(n, stacker::kNullAddr);
  for (std::uint32_t id = 0; id < n; ++id) {
    const schema::FieldEntry& entry = schema.get_field_entry({id});
    // Leaving the column name empty is what marks a field as not fast; add_value tests exactly
    // that.
    if (!schema::field_entry_is_fast(entry)) continue;
    writer.column_names_[id] = entry.name();
    if (entry.type() == FieldType::kU64 || entry.type() == FieldType::kI64 || entry.type() == FieldType::kF64) {
      writer.numeric_types_[id] = entry.type();
    }
    if (const auto* date = entry.options_as<schema::DateOptions>()) writer.precisions_[id] = date->precision;
    if (const auto* json = entry.options_as<schema::JsonObjectOptions>()) {
      writer.expand_dots_[id] = json->expand_dots_enabled;
    }
    // The tokenizer is looked up now, so a missing one fails creation and not the first document
    // with text. The pipeline is then kept per field and used for all its strings.
    if (auto name = fast_tokenizer_name(entry)) {
      auto pipeline = tokenizers.get(*name);
      if (!pipeline) {
        return std::unexpected(core::IndexEngineError::invalid_argument("Tokenizer \"" + *name + "\" not found"));
      }
      writer.tokenizers_[id] = std::move(*pipeline);
    }
    // Declaring the column up front makes it part of the file even if no document has a value for
    // it. Text and facet fields both map to kStr, so the last argument is what tells a facet
    // apart.
    if (auto column = fast_field_column_type(entry.type())) {
      writer.columnar_->declare_column_type(bytes_of(entry.name()), *column,
                                           entry.type() == FieldType::kFacet);
    }
  }
  return writer;
}

// `field` selects the tokenizer and `column` the destination. They are separate because a string
// inside a JSON object uses the field's tokenizer but is stored under its own path. With a
// tokenizer, each token becomes a term of the same document, and a text without tokens records
// nothing.
void FastFieldWriter::record_str(std::uint32_t doc, std::uint32_t field, std::string_view column,
                                 std::string_view text) {
  auto& pipeline = tokenizers_[field];
  if (!pipeline) {
    columnar_->record_str_term(doc, bytes_of(column), bytes_of(text));
    return;
  }
  auto stream = pipeline->token_stream(text);
  while (stream.advance()) columnar_->record_str_term(doc, bytes_of(column), bytes_of(stream.token().text));
}

core::EngineResult<void> FastFieldWriter::add_value(std::uint32_t doc, std::uint32_t field,
                                                    const CompactDocument& document, ValueRef value) {
  // The size check comes first because it guards the indexing; an id beyond the schema is ignored
  // just like a field that is not fast.
  if (field >= column_names_.size() || !column_names_[field]) return {};
  return add_leaf_or_array(doc, field, document, value, 0);
}

// Records one value under the field's own name. An array is flattened by recursion, so its
// elements all become values of the same document, and each element passes the number check by
// itself. `depth` counts the arrays entered so far.
core::EngineResult<void> FastFieldWriter::add_leaf_or_array(std::uint32_t doc, std::uint32_t field,
                                                            const CompactDocument& document,
                                                            ValueRef value, std::uint32_t depth) {
  // A number of the field's own type, the usual value, without a full decode.
  if (const auto bits = document.fixed_payload(value); bits && value.type != NodeType::kDateTime) {
    const bool is_u64 = value.type == NodeType::kU64;
    const bool is_i64 = value.type == NodeType::kI64;
    const FieldType own = is_u64 ? FieldType::kU64 : is_i64 ? FieldType::kI64 : FieldType::kF64;
    // An empty entry means the field is not a numeric one, and then a number of any kind is taken.
    // A numeric field takes only its own kind: an i64 -1 for a u64 field fails this test, goes on
    // to the decode and ends in the schema error.
    if (const auto numeric = numeric_types_[field]; !numeric || *numeric == own) {
      const auto kind = is_u64   ? columnar::NumericalKind::kU64
                        : is_i64 ? columnar::NumericalKind::kI64
                                 : columnar::NumericalKind::kF64;
      // One name lookup per field, not per value: this runs for every number of every document.
      stacker::Addr& column = numerical_columns_[field];
      // kNullAddr means not looked up yet. The reference writes the address back into the table,
      // and one slot per field is enough because the kind is passed with each record and not tied
      // to the address.
      if (column == stacker::kNullAddr) column = columnar_->numerical_column(bytes_of(*column_names_[field]));
      columnar_->record_numerical_at(doc, column, {kind, *bits});
      return {};
    }
  }
  auto node = document.decode(value);
  if (!node) return io_error(std::move(node.error()));
  const std::string& column = *column_names_[field];
  const auto name = bytes_of(column);
  // Matching numbers have normally returned above, so this mainly turns a number of the wrong kind
  // into an error before it can reach the column.
  if (const auto numeric = numeric_types_[field];
      numeric && (node->type == NodeType::kU64 || node->type == NodeType::kI64 || node->type == NodeType::kF64)) {
    const NodeType expected = *numeric == FieldType::kU64   ? NodeType::kU64
                              : *numeric == FieldType::kI64 ? NodeType::kI64
                                                           : NodeType::kF64;
    if (node->type != expected) {
      const char* type_name = *numeric == FieldType::kU64 ? "U64" : *numeric == FieldType::kI64 ? "I64" : "F64";
      return std::unexpected(core::IndexEngineError::schema_error(
          std::string("Expected a ") + type_name + " for field " + core::debug_quote(column)));
    }
  }
  switch (node->type) {
    case NodeType::kArray: {
      // Arrays nested deeper than a stored document may be are not recorded.
      if (depth >= schema::document::kMaxValueDepth) return {};
      for (;;) {
        auto child = node->children.next();
        if (!child) return io_error(std::move(child.error()));
        if (!*child) break;
        // An error ends the walk at once; elements recorded before it stay recorded.
        if (auto added = add_leaf_or_array(doc, field, document, **child, depth + 1); !added) return added;
      }
      return {};
    }
    case NodeType::kObject:
      // Clearing removes the field name left by an earlier object. The field's name is pushed with
      // dot expansion off, so a dot in it does not split it, and the field's own setting then
      // applies to the keys below. Each object in an array comes through here and starts again
      // with the full budget.
      json_path_.clear();
      json_path_.set_expand_dots(false);
      json_path_.push_segment(column);
      json_path_.set_expand_dots(expand_dots_[field]);
      return add_json_object(doc, field, document, node->children, kJsonDepthBudget);
    case NodeType::kNull: return {};
    case NodeType::kString: record_str(doc, field, column, node->text); return {};
    // A facet is stored whole and never goes through the field's tokenizer, unlike a string.
    case NodeType::kFacet: columnar_->record_str_term(doc, name, bytes_of(node->text)); return {};
    // The text is JSON holding tokens that are already cut, so they are recorded directly. Text
    // that does not parse is reported as a deserialize error, not as a read failure.
    case NodeType::kPreTokStr: {
      auto parsed = tokenizer::read_pre_tokenized_json(node->text);
      if (!parsed) return std::unexpected(core::IndexEngineError::deserialize_error(parsed.error().message));
      for (const auto& token : parsed->tokens) columnar_->record_str_term(doc, name, bytes_of(token.text));
      return {};
    }
    case NodeType::kU64: columnar_->record_numerical(doc, name, {columnar::NumericalKind::kU64, node->bits}); return {};
    case NodeType::kI64: columnar_->record_numerical(doc, name, {columnar::NumericalKind::kI64, node->bits}); return {};
    case NodeType::kF64: columnar_->record_numerical(doc, name, {columnar::NumericalKind::kF64, node->bits}); return {};
    case NodeType::kDateTime:
      columnar_->record_datetime(doc, name, truncate_date(static_cast<std::int64_t>(node->bits), precisions_[field]));
      return {};
    case NodeType::kBytes: columnar_->record_bytes(doc, name, bytes_of(node->text)); return {};
    case NodeType::kIpAddr: columnar_->record_ip(doc, name, columnar::Ipv6Addr{node->ip.octets}); return {};
    case NodeType::kBool: columnar_->record_bool(doc, name, node->boolean); return {};
  }
  return {};
}

// The cursor yields keys and values in turn, so it must be advanced twice per entry. An end before
// a key finishes the object, while an end between a key and its value is invalid data. The budget
// is passed on unchanged because the caller has already charged for this level.
core::EngineResult<void> FastFieldWriter::add_json_object(std::uint32_t doc, std::uint32_t field,
                                                          const CompactDocument& document,
                                                          schema::document::ChildCursor entries,
                                                          std::uint32_t budget) {
  for (;;) {
    auto key = entries.next();
    if (!key) return io_error(std::move(key.error()));
    if (!*key) return {};
    auto value = entries.next();
    if (!value) return io_error(std::move(value.error()));
    if (!*value) return io_error(common::IoError{common::IoErrorKind::kInvalidData, "object key without value"});
    auto key_node = document.decode(**key);
    if (!key_node) return io_error(std::move(key_node.error()));
    json_path_.push_segment(key_node->text);
    auto added = add_json_value(doc, field, document, **value, budget);
    // The key is removed before the error check, so pushes and pops stay balanced on both outcomes
    // and the next key starts from the same path.
    json_path_.pop_segment();
    if (!added) return added;
  }
}

// The budget drops by one for each nested object or array. Leaves of the field's own object arrive
// with 20, those one object further down with 19, and those of the object at level 20 with 1,
// which is still recorded. One level deeper they arrive with 0 and are dropped without an error.
core::EngineResult<void> FastFieldWriter::add_json_value(std::uint32_t doc, std::uint32_t field,
                                                         const CompactDocument& document,
                                                         ValueRef value, std::uint32_t budget) {
  if (budget == 0) return {};
  auto node = document.decode(value);
  if (!node) return io_error(std::move(node.error()));
  const std::string column(json_path_.path());
  const auto name = bytes_of(column);
  switch (node->type) {
    case NodeType::kArray:
      // Only object keys extend the path, so all plain elements of an array land in the column of
      // the array itself.
      for (;;) {
        auto child = node->children.next();
        if (!child) return io_error(std::move(child.error()));
        if (!*child) return {};
        if (auto added = add_json_value(doc, field, document, **child, budget - 1); !added) return added;
      }
    case NodeType::kObject: return add_json_object(doc, field, document, node->children, budget - 1);
    case NodeType::kNull: return {};
    case NodeType::kString: record_str(doc, field, column, node->text); return {};
    case NodeType::kU64: columnar_->record_numerical(doc, name, {columnar::NumericalKind::kU64, node->bits}); return {};
    case NodeType::kI64: columnar_->record_numerical(doc, name, {columnar::NumericalKind::kI64, node->bits}); return {};
    case NodeType::kF64: columnar_->record_numerical(doc, name, {columnar::NumericalKind::kF64, node->bits}); return {};
    // The nanoseconds are kept in full here; the field's date precision applies only to values
    // directly under the field.
    case NodeType::kDateTime: columnar_->record_datetime(doc, name, static_cast<std::int64_t>(node->bits)); return {};
    case NodeType::kBool: columnar_->record_bool(doc, name, node->boolean); return {};
    // These kinds return an error instead of being skipped, which stops the walk of the whole
    // value and reaches the caller of add_value.
    case NodeType::kFacet: return unsupported("Facet");
    case NodeType::kBytes: return unsupported("Bytes");
    case NodeType::kIpAddr: return unsupported("IP address");
    case NodeType::kPreTokStr: return unsupported("Pre-tokenized string");
  }
  return {};
}

}  // namespace obrinda::fastfield
