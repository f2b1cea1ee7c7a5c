#pragma once
// Index: an open index (its managed directory, schema, settings and the inventory of its
// segment records), and the operations that create, open, load and save it. SegmentHandle: an
// index together with one of its segments, the unit every segment file operation works on.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "obrinda/core/index_engine_error.hpp"
#include "obrinda/directory/managed_directory.hpp"
#include "obrinda/directory/mmap_directory.hpp"
#include "obrinda/index/internal/index_meta.hpp"
#include "obrinda/tokenizer/tokenizer_manager.hpp"

namespace obrinda::index {

inline constexpr std::string_view kMetaFileName = "meta.json";

class Index {
 public:
  // A copy shares everything but duplicates the directory object (the managed list stays shared).
  Index(const Index&) = default;
  Index& operator=(const Index&) = delete;
  Index(Index&&) noexcept = default;

  const directory::ManagedDirectory& directory() const { return directory_; }
  const schema::SharedSchema& schema() const { return schema_; }
  const IndexSettings& settings() const { return settings_; }
  // Lists every segment record of this index that somebody holds.
  const SegmentMetaInventory& inventory() const { return inventory_; }
  // The analyzers of indexed text, and those of fast-field text. Shared handles: a pipeline
  // registered through a copy is seen by every copy of the index.
  const tokenizer::TokenizerManager& tokenizers() const { return tokenizers_; }
  const tokenizer::TokenizerManager& fast_field_tokenizers() const { return fast_field_tokenizers_; }

 private:
  friend Index build_index_handle(directory::ManagedDirectory directory, const IndexMeta& meta,
                                  SegmentMetaInventory inventory,
                                  tokenizer::TokenizerManager tokenizers,
                                  tokenizer::TokenizerManager fast_field_tokenizers);
  Index(directory::ManagedDirectory directory, schema::SharedSchema schema, IndexSettings settings,
        SegmentMetaInventory inventory, tokenizer::TokenizerManager tokenizers,
        tokenizer::TokenizerManager fast_field_tokenizers)
      : directory_(std::move(directory)), schema_(std::move(schema)), settings_(settings),
        inventory_(std::move(inventory)), tokenizers_(std::move(tokenizers)),
        fast_field_tokenizers_(std::move(fast_field_tokenizers)) {}

  directory::ManagedDirectory directory_;
  schema::SharedSchema schema_;
  IndexSettings settings_;
  SegmentMetaInventory inventory_;
  tokenizer::TokenizerManager tokenizers_;
  tokenizer::TokenizerManager fast_field_tokenizers_;
};

// The description of an index to create.
struct IndexBuilder {
  std::optional<schema::SharedSchema> schema;
  IndexSettings settings;  // block size 16384, lz4, dedicated compression thread
  tokenizer::TokenizerManager tokenizers = tokenizer::register_default_tokenizers();
  tokenizer::TokenizerManager fast_field_tokenizers = tokenizer::register_default_tokenizers();
};

// A segment's record with the index it belongs to.
struct SegmentHandle {
  Index index;
  SegmentMeta meta;

  const SegmentId& id() const { return meta.id(); }
  std::string file_name(SegmentComponent component) const {
    return segment_component_file_name(meta.record(), component);
  }
};

// The memory-mapped directory of an existing folder: DoesNotExist, NotADirectory or IoError.
std::expected<directory::MmapDirectory, core::OpenDirectoryError> open_index_directory_at_path(
    std::string_view path);

// The index stored in the folder at `path`.
core::EngineResult<Index> open_index_in_directory(std::string_view path);
// The index stored in `directory`.
core::EngineResult<Index> open_index(std::unique_ptr<directory::Directory> directory);

// A new index with the builder's schema and settings in the existing, empty folder at `path`.
// A folder that holds "meta.json" already is IndexAlreadyExists and is left untouched.
core::EngineResult<Index> create_index(const IndexBuilder& builder, std::string_view path);
// The same in `directory` (a RamDirectory for an index in memory).
core::EngineResult<Index> create_index_in_directory(const IndexBuilder& builder,
                                                    std::unique_ptr<directory::Directory> directory);
// create_index() with the default settings.
core::EngineResult<Index> create_index_with_schema(std::string_view path, schema::SharedSchema schema);

IndexBuilder default_index_settings();
// InvalidArgument "no schema passed" without a schema.
core::EngineResult<void> check_schema_passed(const IndexBuilder& builder);
// IndexBuilderMissingArgument naming "schema" without one.
core::EngineResult<schema::SharedSchema> require_index_builder_schema(const IndexBuilder& builder);

// Whether "meta.json" exists.
std::expected<bool, core::OpenReadError> index_meta_exists(const directory::Directory& directory);

// Reads and parses "meta.json", registering its segments in `inventory` in file order.
core::EngineResult<IndexMeta> load_index_meta(const directory::Directory& directory,
                                              const SegmentMetaInventory& inventory);
core::EngineResult<IndexMeta> load_index_meta_with_default_ops(const Index& index);
core::EngineResult<std::vector<SegmentMeta>> load_searchable_segment_metas(const Index& index);

// Syncs the directory, then replaces "meta.json" with the pretty rendering and a line feed
// through the directory's atomic write; on failure the previous file stays whole.
common::IoResult<void> save_metas(const IndexMeta& meta, const directory::Directory& directory);

// Saves a meta with no segments, opstamp 0 and no payload, then syncs the directory.
core::EngineResult<void> write_initial_index_meta(const schema::SharedSchema& schema,
                                                  const IndexSettings& settings,
                                                  const directory::Directory& directory);

// The index with the meta's schema and settings, and the default tokenizer registries.
Index build_index_handle(directory::ManagedDirectory directory, const IndexMeta& meta,
                         SegmentMetaInventory inventory);
// The same with the given tokenizer registries.
Index build_index_handle(directory::ManagedDirectory directory, const IndexMeta& meta,
                         SegmentMetaInventory inventory, tokenizer::TokenizerManager tokenizers,
                         tokenizer::TokenizerManager fast_field_tokenizers);

// A fresh random segment id, max_doc 0, no delete record, registered in the index's inventory.
SegmentHandle new_index_segment(const Index& index);
// A copy of the index with `meta`.
SegmentHandle clone_reader_handles(const Index& index, SegmentMeta meta);

}  // namespace obrinda::index
