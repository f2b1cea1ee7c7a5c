#pragma once
// FastFieldWriter: hands every value of every fast field to the segment's columnar writer,
// under the field's name (JSON values: the field's name and the value's path, joined by 0x01).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "obrinda/columnar/columnar/writer.hpp"
#include "obrinda/common/json_path_writer.hpp"
#include "obrinda/core/index_engine_error.hpp"
#include "obrinda/schema/document/compact_document.hpp"
#include "obrinda/schema/schema.hpp"
#include "obrinda/tokenizer/tokenizer_manager.hpp"

namespace obrinda::fastfield {

// The column type of a fast field of `type`: text and facet Str, bytes Bytes, the numbers, bool,
// date and IP address their own; nothing for JSON objects (their columns are named by path).
std::optional<columnar::ColumnTypeCode> fast_field_column_type(schema::FieldType type);

// Levels of JSON objects and arrays recorded below a JSON field; deeper values are dropped.
inline constexpr std::uint32_t kJsonDepthBudget = 20;

class FastFieldWriter {
 public:
  // Declares every fast field's column. A fast-field tokenizer that `tokenizers` lacks is
  // InvalidArgument "Tokenizer \"name\" not found".
  static core::EngineResult<FastFieldWriter> create(const schema::Schema& schema,
                                                    const tokenizer::TokenizerManager& tokenizers);
  FastFieldWriter(FastFieldWriter&&) = default;

  // Records `value` of `field` for document `doc`; nothing for fields that are not fast. A
  // number of another kind than a u64, i64 or f64 field's is SchemaError "Expected a U64 for
  // field \"name\"" (the column would refuse it).
  core::EngineResult<void> add_value(std::uint32_t doc, std::uint32_t field,
                                     const schema::document::CompactDocument& document,
                                     schema::document::ValueRef value);
  // Counts one more document (after its values).
  void add_document() { ++num_docs_; }
  std::uint32_t num_docs() const { return num_docs_; }

  std::uint64_t mem_usage() const { return columnar_->mem_usage(); }
  // Writes the columnar file with one row per document.
  common::IoResult<void> serialize(common::Writer& out) { return columnar_->serialize(num_docs_, out); }

 private:
  FastFieldWriter() = default;

  core::EngineResult<void> add_leaf_or_array(std::uint32_t doc, std::uint32_t field,
                                             const schema::document::CompactDocument& document,
                                             schema::document::ValueRef value, std::uint32_t depth);
  core::EngineResult<void> add_json_object(std::uint32_t doc, std::uint32_t field,
                                           const schema::document::CompactDocument& document,
                                           schema::document::ChildCursor entries,
                                           std::uint32_t budget);
  core::EngineResult<void> add_json_value(std::uint32_t doc, std::uint32_t field,
                                          const schema::document::CompactDocument& document,
                                          schema::document::ValueRef value, std::uint32_t budget);
  void record_str(std::uint32_t doc, std::uint32_t field, std::string_view column,
                  std::string_view text);

  std::unique_ptr<columnar::ColumnarWriter> columnar_ = std::make_unique<columnar::ColumnarWriter>();
  std::vector<std::optional<std::string>> column_names_;  // by field; set for fast fields
  std::vector<std::optional<tokenizer::TokenizerPipeline>> tokenizers_;
  std::vector<schema::DatePrecision> precisions_;
  std::vector<bool> expand_dots_;
  std::vector<std::optional<schema::FieldType>> numeric_types_;  // u64, i64 and f64 fast fields
  std::vector<stacker::Addr> numerical_columns_;  // by field: its numerical column once used, else kNullAddr
  common::JsonPathWriter json_path_;
  std::uint32_t num_docs_ = 0;
};

// A date's nanoseconds truncated toward zero to `precision`.
std::int64_t truncate_date(std::int64_t nanos, schema::DatePrecision precision);

}  // namespace obrinda::fastfield
