#pragma once
// Test support for the index writer, the segment updater and deletes: a two-field schema
// ("key", raw and untokenized; "body", a stored text with a field that is not indexed), its
// documents and a delete by key.

#include <memory>
#include <string>

#include "obrinda/indexer/internal/delete_queue.hpp"
#include "obrinda/query/term_query.hpp"
#include "obrinda/schema/document/compact_document.hpp"
#include "obrinda/schema/schema.hpp"

namespace obrinda::indexer::testing {

inline constexpr schema::Field kKeyField{0};
inline constexpr schema::Field kBodyField{1};
inline constexpr schema::Field kUnindexedField{2};

inline schema::SharedSchema keyed_schema() {
  schema::SchemaBuilder builder;
  using schema::IndexRecordOption;
  builder.add_field(schema::FieldEntry(
      "key", schema::FieldType::kText,
      schema::TextOptions{schema::TextFieldIndexing{IndexRecordOption::kBasic, true, "raw"}, true, false, false}));
  builder.add_field(schema::FieldEntry(
      "body", schema::FieldType::kText,
      schema::TextOptions{schema::TextFieldIndexing{IndexRecordOption::kWithFreqsAndPositions, true, "default"},
                          false, false, false}));
  builder.add_field(schema::FieldEntry("note", schema::FieldType::kText, schema::TextOptions{std::nullopt, true, false, false}));
  return builder.finish();
}

inline schema::document::CompactDocument keyed_document(const std::string& key, const std::string& body = "alpha") {
  schema::document::CompactDocument doc;
  doc.add_field(kKeyField.id, {key});
  doc.add_field(kBodyField.id, {body});
  return doc;
}

inline std::shared_ptr<const query::CompiledQuery> key_query(const schema::Schema& schema, const std::string& key) {
  query::TermQuery query(schema::Term::from_field_text(kKeyField, key), schema::IndexRecordOption::kBasic);
  auto compiled = query.compile(query::ScoringContext::disabled(schema));
  if (!compiled) common::fatal("test delete query: " + core::format_index_error(compiled.error()));
  return std::shared_ptr<const query::CompiledQuery>(std::move(*compiled));
}

}  // namespace obrinda::indexer::testing
