/*
 * Turns file-system entries into search index documents and opens the writer and reader that work
 * on them. The schema is built once, and its field ids are handed to the document functions, so
 * that writing and reading agree on the numbers. An entry goes from its metadata through the link
 * and name checks to entry_document, which lays out the seven values, and then to the writer. An
 * entry that cannot be indexed gives none or false rather than an error. An added document is
 * counted by an open reader only after a commit and then a reload.
 */
#include "src/global_search/internal/schema.hpp"

#include <algorithm>

#include "base/unicode.hpp"
#include "obrinda/obrinda.hpp"
#include "platform/fs.hpp"
#include "src/dir_reader/entry.hpp"

namespace nolvo::global_search {
namespace {

namespace ob = obrinda;
using ob::schema::document::CompactDocument;
using ob::schema::document::NodeType;

// The test compares both writer settings as part of the writer's debug text, so a change here
// needs one there.
constexpr size_t kWriterThreads = 1;
constexpr size_t kWriterMemoryBudget = 100'000'000;

// These options are part of what has_search_index_schema compares: changing them makes an index
// created earlier count as having a different schema.
ob::schema::TextOptions raw_stored_text() {
  ob::schema::TextOptions options;
  options.indexing = ob::schema::TextFieldIndexing{ob::schema::IndexRecordOption::kBasic, true, "raw"};
  options.stored = true;
  return options;
}

ob::schema::TextOptions tokenized_stored_text() {
  ob::schema::TextOptions options;
  options.indexing =
      ob::schema::TextFieldIndexing{ob::schema::IndexRecordOption::kWithFreqsAndPositions, true, "default"};
  options.stored = true;
  return options;
}

ob::schema::NumericOptions fast_stored_number() {
  ob::schema::NumericOptions options;
  options.fast = true;
  options.stored = true;
  return options;
}

// The order of the add_field calls decides the ids: path gets 0 and size gets 6, matching the
// defaults in GlobalSearchFields. Inserting or moving a call renumbers the fields after it.
SearchIndexSchema build_search_index_schema() {
  ob::schema::SchemaBuilder builder;
  GlobalSearchFields fields;
  fields.path = builder.add_field(ob::schema::new_text_field_entry("path", raw_stored_text())).id;
  fields.name = builder.add_field(ob::schema::new_text_field_entry("name", tokenized_stored_text())).id;
  fields.name_lower = builder.add_field(ob::schema::new_text_field_entry("name_lower", raw_stored_text())).id;
  fields.is_file = builder.add_field(ob::schema::new_u64_field_entry("is_file", fast_stored_number())).id;
  fields.is_dir = builder.add_field(ob::schema::new_u64_field_entry("is_dir", fast_stored_number())).id;
  fields.modified_time = builder.add_field(ob::schema::new_u64_field_entry("modified_time", fast_stored_number())).id;
  fields.size = builder.add_field(ob::schema::new_u64_field_entry("size", fast_stored_number())).id;
  return {builder.finish(), fields};
}

std::string engine_text(const ob::core::IndexEngineError& error) { return ob::core::format_index_error(error); }

}  // namespace

const SearchIndexSchema& search_index_schema() {
  // A function-local static is initialised on the first call, once even when threads race for it,
  // so callers may keep the reference and use it during static initialisation.
  static const SearchIndexSchema schema = build_search_index_schema();
  return schema;
}

// Only separators change. Case, spaces and trailing separators stay, so index text and a lookup
// key must both come through here to match.
std::string index_path_text(platform::PathPolicy policy, std::string_view raw_path) {
  std::string out(raw_path);
  if (policy == platform::PathPolicy::Windows) std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::optional<std::string_view> entry_name(platform::PathPolicy policy, std::string_view raw_path) {
  if (policy == platform::PathPolicy::Posix) {
    // The usual case without splitting: the text after the last '/' (trailing ones ignored).
    const size_t end = raw_path.find_last_not_of('/');
    // For "/a/b/" end is 3 and slash is 2, so start is 3 and one character, "b", is left. An empty
    // path or one of slashes only has no end and goes on to split_path.
    if (end != std::string_view::npos) {
      const size_t slash = raw_path.rfind('/', end);
      const size_t start = slash == std::string_view::npos ? 0 : slash + 1;
      const std::string_view last = raw_path.substr(start, end + 1 - start);
      if (last == "..") return std::nullopt;
      // A "." is left to split_path, because "/a/b/." names "b" while a lone "." names nothing.
      if (last != ".") return last;
    }
  }
  auto parts = platform::split_path(policy, raw_path);
  if (parts.parts.empty()) return std::nullopt;
  std::string_view last = parts.parts.back();
  if (last == "." || last == "..") return std::nullopt;
  return last;
}

std::optional<CompactDocument> build_entry_document(const GlobalSearchFields& fields, std::string_view raw_path,
                                                    std::string_view normalized_path) {
  // Not following links makes a link report its own attributes, which lets the reparse-point check
  // in the overload below drop it instead of indexing its target a second time.
  auto meta = platform::fs().metadata(raw_path, platform::Follow::kNo);
  if (!meta) return std::nullopt;
  return build_entry_document(fields, raw_path, normalized_path, *meta);
}

std::optional<CompactDocument> build_entry_document(const GlobalSearchFields& fields, std::string_view raw_path,
                                                    std::string_view normalized_path,
                                                    const platform::FileMetadata& meta_record) {
  const platform::FileMetadata* meta = &meta_record;
  if (meta->is_reparse_point()) return std::nullopt;
  // The name is taken from raw_path under the running platform's rules, not from normalized_path,
  // which is stored just as the caller gave it.
  auto name = entry_name(platform::kNativePathPolicy, raw_path);
  if (!name || !unicode::is_valid_utf8(*name)) return std::nullopt;

  const bool is_dir = (meta->attributes & platform::file_attr::kDirectory) != 0;
  // A folder gets size 0 whatever its metadata reports.
  return entry_document(fields, {normalized_path, *name, is_dir, dir_reader::file_times_to_unix_ms(*meta).modified,
                                 is_dir ? 0 : meta->size});
}

namespace {

// Longest name lower-cased on the stack (a file name's usual limit); longer ones take a string.
constexpr size_t kStackNameBytes = 255;

bool all_ascii(std::string_view text) {
  // The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass
  // the comparison.
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

CompactDocument entry_document(const GlobalSearchFields& fields, const EntryDocumentValues& values) {
  // unicode::to_lower of the trimmed name; an ASCII name (the usual one) without an allocation,
  // since this runs once per entry of a scan.
  const std::string_view trimmed = unicode::trim(values.name);
  // Left uninitialised, as only the first trimmed.size() bytes are written and then viewed. The
  // buffer and the string below are declared out here because name_lower may point into either
  // until it has been added to the document.
  char lowered[kStackNameBytes];
  std::string name_lower_text;
  std::string_view name_lower;
  // Lowering byte by byte keeps the length, which holds for ASCII only. A trimmed name of 255
  // bytes still fits the buffer; one of 256 takes the string.
  if (trimmed.size() <= kStackNameBytes && all_ascii(trimmed)) {
    for (size_t i = 0; i < trimmed.size(); ++i) lowered[i] = unicode::ascii_lower(trimmed[i]);
    name_lower = std::string_view(lowered, trimmed.size());
  } else {
    name_lower_text = unicode::to_lower(trimmed);
    name_lower = name_lower_text;
  }
  // Three texts with their length prefixes (at most 5 bytes each) and four 8-byte numbers.
  const size_t node_bytes = values.path.size() + values.name.size() + name_lower.size() + 3 * 5 + 4 * 8;
  // The 7 matches the seven values added below, so a new field must change it and the byte count
  // together.
  CompactDocument doc(7, node_bytes);
  auto text = [&](uint32_t field, std::string_view value) {
    // The value goes into the document first, and what that returns is then tied to the field. The
    // ids run from 0 to 6, so narrowing them to 16 bits loses nothing.
    doc.add_field_value(static_cast<uint16_t>(field), doc.add_len_prefixed(NodeType::kString, value));
  };
  auto number = [&](uint32_t field, uint64_t value) {
    doc.add_field_value(static_cast<uint16_t>(field), doc.add_fixed(NodeType::kU64, value));
  };
  text(fields.path, values.path);
  text(fields.name, values.name);
  text(fields.name_lower, name_lower);
  // Exactly one of the two flags is 1; anything that is not a directory counts as a file.
  number(fields.is_file, values.is_dir ? 0 : 1);
  number(fields.is_dir, values.is_dir ? 1 : 0);
  number(fields.modified_time, values.modified_time);
  number(fields.size, values.size);
  return doc;
}

bool add_entry_document(ob::indexer::IndexWriter& writer, const GlobalSearchFields& fields, std::string_view raw_path,
                        std::string_view normalized_path) {
  auto meta = platform::fs().metadata(raw_path, platform::Follow::kNo);
  return meta && add_entry_document(writer, fields, raw_path, normalized_path, *meta);
}

bool add_entry_document(ob::indexer::IndexWriter& writer, const GlobalSearchFields& fields, std::string_view raw_path,
                        std::string_view normalized_path, const platform::FileMetadata& meta) {
  auto doc = build_entry_document(fields, raw_path, normalized_path, meta);
  // False covers both an entry without a document and a document the writer refused.
  return doc && writer.add_document(std::move(*doc)).has_value();
}

// The caller owns the writer, and while it lives a second one on the same index fails with the
// lock message.
Result<std::unique_ptr<ob::indexer::IndexWriter>> create_search_index_writer(const ob::index::Index& index) {
  auto writer = ob::indexer::IndexWriter::create(index, kWriterThreads, kWriterMemoryBudget,
                                                 std::make_shared<ob::indexer::NoMergePolicy>());
  if (!writer) return fail(engine_text(writer.error()));
  return std::move(*writer);
}

Result<std::shared_ptr<ob::reader::IndexReader>> build_search_index_reader(const ob::index::Index& index) {
  auto reader = ob::reader::build_manual_reader(index);
  if (!reader) return fail(engine_text(reader.error()));
  return std::make_shared<ob::reader::IndexReader>(std::move(*reader));
}

uint64_t count_live_documents(const ob::reader::IndexReader& reader) {
  // Documents committed since the reader's last reload are not counted.
  return ob::reader::count_searcher_docs(*reader.searcher());
}

bool has_search_index_schema(const ob::index::Index& index) {
  // The schemas are compared by content, not by pointer, so an index carrying its own schema
  // object can still match.
  return ob::schema::schemas_equal(*index.schema(), *search_index_schema().schema);
}

std::optional<std::string_view> stored_text(const CompactDocument& doc, uint32_t field) {
  auto ref = doc.find_field(static_cast<uint16_t>(field));
  if (!ref) return std::nullopt;
  auto value = doc.decode(*ref);
  // A field holding another type gives none, just like an absent field.
  if (!value || value->type != NodeType::kString) return std::nullopt;
  return value->text;
}

std::optional<uint64_t> stored_u64(const CompactDocument& doc, uint32_t field) {
  auto ref = doc.find_field(static_cast<uint16_t>(field));
  if (!ref) return std::nullopt;
  return ob::reader::value_as_u64(doc, *ref);
}

}  // namespace nolvo::global_search
