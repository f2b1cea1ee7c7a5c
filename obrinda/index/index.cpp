/*
 * Creates, opens, loads and saves an index around its meta.json file. Opening wraps a directory as
 * a managed one, parses meta.json, registers its segments in an inventory and moves directory and
 * inventory into an Index handle. Creating first requires that no meta.json exists, then writes a
 * meta without segments and builds the handle from the same values in memory. Later loads go
 * through the handle's own inventory, so the records they return are visible to every user of that
 * handle. Failures come back as values, with directory and I/O errors wrapped into engine errors
 * on the way up.
 */
#include "obrinda/index/index.hpp"

#include "obrinda/core/debug_text.hpp"
#include "obrinda/core/log.hpp"
#include "obrinda/common/utf8.hpp"

namespace obrinda::index {
namespace {

constexpr std::string_view kIndexLogTarget = "obrinda::index::index";
constexpr std::string_view kUpdaterLogTarget = "obrinda::indexer::segment_updater";

core::IndexEngineError meta_corruption(std::string comment) {
  return core::IndexEngineError::data_corruption(
      core::DataCorruption{std::string(kMetaFileName), std::move(comment)});
}

}  // namespace

std::expected<directory::MmapDirectory, core::OpenDirectoryError> open_index_directory_at_path(
    std::string_view path) {
  return directory::MmapDirectory::open(path);
}

IndexBuilder default_index_settings() { return IndexBuilder{}; }

// Tests the same condition as require_index_builder_schema() but reports it as an invalid
// argument. Creation calls this one first, so this is the error its callers see.
core::EngineResult<void> check_schema_passed(const IndexBuilder& builder) {
  if (!builder.schema) {
    return std::unexpected(core::IndexEngineError::invalid_argument("no schema passed"));
  }
  return {};
}

// Returns a copy of the shared handle and leaves the builder usable for another index. During
// creation check_schema_passed() has already run, so the error branch is not reached there.
core::EngineResult<schema::SharedSchema> require_index_builder_schema(const IndexBuilder& builder) {
  if (!builder.schema) {
    return std::unexpected(core::IndexEngineError::index_builder_missing_argument("schema"));
  }
  return *builder.schema;
}

// Keeps "not there" (false) apart from "could not find out" (an error), so creation never takes a
// failed lookup for an empty folder.
std::expected<bool, core::OpenReadError> index_meta_exists(const directory::Directory& directory) {
  return directory.exists(kMetaFileName);
}

// Reads the whole file, checks its encoding, parses it, and only then registers segments. A load
// that fails at an earlier step therefore leaves the inventory as it was.
core::EngineResult<IndexMeta> load_index_meta(const directory::Directory& directory,
                                              const SegmentMetaInventory& inventory) {
  auto bytes = directory.atomic_read(kMetaFileName);
  if (!bytes) return std::unexpected(core::IndexEngineError::open_read(std::move(bytes.error())));
  // This view borrows from bytes, which must stay alive through the parse and the quoting of the
  // content in the error below.
  std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!common::is_valid_utf8(text)) {
    core::log(core::LogLevel::kError, kIndexLogTarget, "Meta data is not valid utf8.");
    return std::unexpected(meta_corruption("Meta file does not contain valid utf8 file."));
  }
  auto meta = parse_meta_json(text);
  if (!meta) {
    return std::unexpected(meta_corruption("Meta file cannot be deserialized. " +
                                           core::json_error_debug(meta.error()) +
                                           ". Content: " + core::debug_quote(text)));
  }
  return track_index_meta(std::move(*meta), inventory);
}

// Passes the index's own inventory, so the loaded segments are counted by index.inventory() for as
// long as the result is held.
core::EngineResult<IndexMeta> load_index_meta_with_default_ops(const Index& index) {
  return load_index_meta(index.directory(), index.inventory());
}

core::EngineResult<std::vector<SegmentMeta>> load_searchable_segment_metas(const Index& index) {
  auto meta = load_index_meta_with_default_ops(index);
  if (!meta) return std::unexpected(std::move(meta.error()));
  // Moving the vector out keeps its segment records registered after the rest of the meta is
  // destroyed.
  return std::move(meta->segments);
}

common::IoResult<void> save_metas(const IndexMeta& meta, const directory::Directory& directory) {
  core::log(core::LogLevel::kInfo, kUpdaterLogTarget, "save metas");
  std::string text = render_meta_json_pretty(untrack_index_meta(meta));
  // The line feed belongs to the file but not to the log message, so it is added before the write
  // and removed again afterwards.
  text.push_back('\n');
  // The sync comes before the write, so directory changes made earlier are flushed before a meta
  // that may depend on them takes effect. If it fails, the old meta.json has not been touched.
  if (auto ok = directory.sync_directory(); !ok) return ok;
  // Borrows the buffer of text, so text must not change until the write has returned.
  std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (auto ok = directory.atomic_write(kMetaFileName, bytes); !ok) return ok;
  text.pop_back();
  core::log(core::LogLevel::kDebug, kUpdaterLogTarget, "Saved metas " + text);
  return {};
}

core::EngineResult<void> write_initial_index_meta(const schema::SharedSchema& schema,
                                                  const IndexSettings& settings,
                                                  const directory::Directory& directory) {
  IndexMeta meta{settings, {}, schema, 0, std::nullopt};
  if (auto ok = save_metas(meta, directory); !ok) {
    return std::unexpected(core::IndexEngineError::io(std::move(ok.error())));
  }
  // save_metas() syncs only before its write, so this second sync is what covers the new meta.json
  // itself.
  if (auto ok = directory.sync_directory(); !ok) {
    return std::unexpected(core::IndexEngineError::io(std::move(ok.error())));
  }
  return {};
}

// The meta carries no tokenizers, so a reopened index starts with the defaults. Pipelines that
// were given to the builder have to be registered again on the opened handle.
Index build_index_handle(directory::ManagedDirectory directory, const IndexMeta& meta,
                         SegmentMetaInventory inventory) {
  return build_index_handle(std::move(directory), meta, std::move(inventory),
                            tokenizer::register_default_tokenizers(),
                            tokenizer::register_default_tokenizers());
}

// Takes only the schema and settings from the meta. Its segments are not kept in the handle and
// have to be loaded again when needed.
Index build_index_handle(directory::ManagedDirectory directory, const IndexMeta& meta,
                         SegmentMetaInventory inventory, tokenizer::TokenizerManager tokenizers,
                         tokenizer::TokenizerManager fast_field_tokenizers) {
  return Index(std::move(directory), meta.schema, meta.index_settings, std::move(inventory),
               std::move(tokenizers), std::move(fast_field_tokenizers));
}

core::EngineResult<Index> open_index_in_directory(std::string_view path) {
  auto mmap = open_index_directory_at_path(path);
  if (!mmap) return std::unexpected(core::IndexEngineError::open_directory(std::move(mmap.error())));
  return open_index(mmap->box_clone());
}

core::EngineResult<Index> open_index(std::unique_ptr<directory::Directory> directory) {
  auto managed = directory::open_managed_directory(std::move(directory));
  if (!managed) return std::unexpected(std::move(managed.error()));
  SegmentMetaInventory inventory;
  // The records registered here live only as long as this local meta, so the returned index lists
  // no segments until a caller loads them again.
  auto meta = load_index_meta(*managed, inventory);
  if (!meta) return std::unexpected(std::move(meta.error()));
  return build_index_handle(std::move(*managed), *meta, std::move(inventory));
}

core::EngineResult<Index> create_index(const IndexBuilder& builder, std::string_view path) {
  auto mmap = open_index_directory_at_path(path);
  if (!mmap) return std::unexpected(core::IndexEngineError::open_directory(std::move(mmap.error())));
  return create_index_in_directory(builder, mmap->box_clone());
}

// The order of the steps matters: the existence and schema checks come before the managed
// directory is opened, so a refused creation writes nothing.
core::EngineResult<Index> create_index_in_directory(const IndexBuilder& builder,
                                                    std::unique_ptr<directory::Directory> directory) {
  auto exists = index_meta_exists(*directory);
  if (!exists) return std::unexpected(core::IndexEngineError::open_read(std::move(exists.error())));
  if (*exists) return std::unexpected(core::IndexEngineError::index_already_exists());
  if (auto ok = check_schema_passed(builder); !ok) return std::unexpected(std::move(ok.error()));
  auto managed = directory::open_managed_directory(std::move(directory));
  if (!managed) return std::unexpected(std::move(managed.error()));
  auto schema = require_index_builder_schema(builder);
  if (!schema) return std::unexpected(std::move(schema.error()));
  if (auto ok = write_initial_index_meta(*schema, builder.settings, *managed); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // Repeats the values just written instead of reading the file back, so the handle and meta.json
  // agree without another parse.
  IndexMeta meta{builder.settings, {}, *schema, 0, std::nullopt};
  return build_index_handle(std::move(*managed), meta, SegmentMetaInventory(),
                            builder.tokenizers, builder.fast_field_tokenizers);
}

core::EngineResult<Index> create_index_with_schema(std::string_view path, schema::SharedSchema schema) {
  IndexBuilder builder = default_index_settings();
  builder.schema = std::move(schema);
  return create_index(builder, path);
}

// The new record is registered in the inventory but not written to meta.json. It becomes part of
// the stored index only when a meta that contains it is saved.
SegmentHandle new_index_segment(const Index& index) {
  SegmentMeta meta(index.inventory(), InnerSegmentMeta{SegmentId::generate_random(), 0, std::nullopt});
  return clone_reader_handles(index, std::move(meta));
}

SegmentHandle clone_reader_handles(const Index& index, SegmentMeta meta) {
  return SegmentHandle{index, std::move(meta)};
}

}  // namespace obrinda::index
