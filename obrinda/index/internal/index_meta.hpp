#pragma once
// The committed state of an index and its text form, "meta.json": settings, the committed
// segments, the schema, the opstamp of the last commit and an optional payload. Written
// pretty-printed in a fixed member order; read with the engine's record rules.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "obrinda/core/json_error.hpp"
#include "obrinda/index/segment_meta.hpp"
#include "obrinda/schema/schema.hpp"

namespace obrinda::index {

// The document-store compressor; the codes are what the store records.
enum class DocStoreCompressor : std::uint8_t { kNone = 0, kLz4 = 1 };

struct IndexSettings {
  DocStoreCompressor docstore_compression = DocStoreCompressor::kLz4;
  bool docstore_compress_dedicated_thread = true;
  std::uint64_t docstore_blocksize = 16384;  // bytes per document-store block

  friend bool operator==(const IndexSettings&, const IndexSettings&) = default;
};

// "meta.json" as read, before its segments are registered anywhere.
struct UntrackedIndexMeta {
  std::vector<InnerSegmentMeta> segments;
  IndexSettings index_settings;
  schema::SharedSchema schema;  // never null once read or built
  Opstamp opstamp = 0;
  std::optional<std::string> payload;

  // Compares the schemas by value.
  friend bool operator==(const UntrackedIndexMeta& a, const UntrackedIndexMeta& b);
};

// The committed state, its segments registered in an inventory.
struct IndexMeta {
  IndexSettings index_settings;
  std::vector<SegmentMeta> segments;  // largest max_doc first, as commits store them
  schema::SharedSchema schema;
  Opstamp opstamp = 0;
  std::optional<std::string> payload;
};

// Registers every segment of `meta` in `inventory`, in order.
IndexMeta track_index_meta(UntrackedIndexMeta meta, const SegmentMetaInventory& inventory);
// The plain records of `meta`.
UntrackedIndexMeta untrack_index_meta(const IndexMeta& meta);

// The pretty layout of "meta.json" without its final line feed. Members: "index_settings",
// "segments", "schema", "opstamp", then "payload" only when there is one.
std::string render_meta_json_pretty(const UntrackedIndexMeta& meta);

// Parses one complete document; only JSON blanks may follow it.
core::JsonResult<UntrackedIndexMeta> parse_meta_json(std::string_view text);

}  // namespace obrinda::index
