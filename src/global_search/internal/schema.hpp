#pragma once
// The search index's seven-field schema, the document of one file-system entry, and the writer
// and reader settings every global search index is used with.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "obrinda/obrinda.hpp"
#include "platform/fs.hpp"
#include "platform/path_policy.hpp"

namespace nolvo::global_search {

// The field ids, in schema order (0 to 6).
struct GlobalSearchFields {
  uint32_t path = 0;
  uint32_t name = 1;
  uint32_t name_lower = 2;
  uint32_t is_file = 3;
  uint32_t is_dir = 4;
  uint32_t modified_time = 5;
  uint32_t size = 6;

  friend bool operator==(const GlobalSearchFields&, const GlobalSearchFields&) = default;
};

struct SearchIndexSchema {
  obrinda::schema::SharedSchema schema;
  GlobalSearchFields fields;
};

// The shared schema (built once) with its field ids.
const SearchIndexSchema& search_index_schema();

// The path text stored in `path`: '\\' becomes '/' under the Windows policy; under POSIX '\\' is a
// name character and the path stays as given.
std::string index_path_text(platform::PathPolicy policy, std::string_view raw_path);

// The last component of `raw_path` (none for a root, "." or "..").
std::optional<std::string_view> entry_name(platform::PathPolicy policy, std::string_view raw_path);

// The stored values of one entry; `name_lower` is derived from `name`.
struct EntryDocumentValues {
  std::string_view path;
  std::string_view name;
  bool is_dir = false;
  uint64_t modified_time = 0;
  uint64_t size = 0;
};

// The document of given values, with no file behind it (tests store "C:/..." paths this way).
obrinda::schema::document::CompactDocument entry_document(const GlobalSearchFields& fields,
                                                          const EntryDocumentValues& values);

// The document of the entry at `raw_path`, stored under `normalized_path`: none when its
// metadata (links not followed) cannot be read, when it is a reparse point, or when its last
// component is missing or not UTF-8.
std::optional<obrinda::schema::document::CompactDocument> build_entry_document(const GlobalSearchFields& fields,
                                                                                 std::string_view raw_path,
                                                                                 std::string_view normalized_path);

// The same from metadata already read (links not followed), e.g. by a tree walk.
std::optional<obrinda::schema::document::CompactDocument> build_entry_document(const GlobalSearchFields& fields,
                                                                                 std::string_view raw_path,
                                                                                 std::string_view normalized_path,
                                                                                 const platform::FileMetadata& meta);

// Builds the entry's document and hands it to `writer`; true when the writer accepted it.
bool add_entry_document(obrinda::indexer::IndexWriter& writer, const GlobalSearchFields& fields,
                        std::string_view raw_path, std::string_view normalized_path);
bool add_entry_document(obrinda::indexer::IndexWriter& writer, const GlobalSearchFields& fields,
                        std::string_view raw_path, std::string_view normalized_path,
                        const platform::FileMetadata& meta);

// The first stored value of `field` in an entry document: as text when it is a text, as an
// unsigned integer when it reads as one.
std::optional<std::string_view> stored_text(const obrinda::schema::document::CompactDocument& doc, uint32_t field);
std::optional<uint64_t> stored_u64(const obrinda::schema::document::CompactDocument& doc, uint32_t field);

// A writer with one indexing thread, a 100,000,000-byte budget and merging switched off; the
// engine's error text on failure (the lock-busy message when another writer holds the folder).
Result<std::unique_ptr<obrinda::indexer::IndexWriter>> create_search_index_writer(const obrinda::index::Index& index);

// A reader with manual reloading; the engine's error text on failure.
Result<std::shared_ptr<obrinda::reader::IndexReader>> build_search_index_reader(const obrinda::index::Index& index);

// Live documents of the reader's current searcher.
uint64_t count_live_documents(const obrinda::reader::IndexReader& reader);

// Whether the index holds exactly the seven fields (names, types, options, order).
bool has_search_index_schema(const obrinda::index::Index& index);

}  // namespace nolvo::global_search
