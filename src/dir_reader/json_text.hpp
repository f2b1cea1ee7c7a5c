#pragma once
// The compact JSON text of a listing, written straight from the records: the same bytes as
// dump_compact(OrderedJson(result)) without building a JSON tree of a large folder first.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "src/dir_reader/records.hpp"

namespace nolvo::dir_reader {

// The compact JSON text of `result`; a large listing is written in pieces on the parallel pool.
std::string to_json_text(const ReadDirResult& result);

// The text of `head` with the entries entries[order[0]], entries[order[1]], ... in place of its
// own. Each index of `order` must be below entries.size().
std::string to_json_text(const ReadDirResult& head, std::span<const DirEntry> entries,
                         std::span<const uint32_t> order);

// Hands the same text as to_json_text(head, entries, order) to `sink` in pieces of a few
// thousand entries, written on the parallel pool a round at a time: a large listing is never
// held as one text.
using TextSink = std::function<void(std::string_view piece)>;
void write_json_text(const ReadDirResult& head, std::span<const DirEntry> entries, std::span<const uint32_t> order,
                     const TextSink& sink);

}  // namespace nolvo::dir_reader

namespace nolvo::dir_reader {

// Appends `text` as a JSON string (invalid UTF-8 replaced by U+FFFD), escaped as dump_compact does.
void append_json_string(std::string& out, std::string_view text);

// The keys every file entry's JSON object starts with, "name" to "is_hidden" in this order: a
// listing's entries and the global search hits are written through them.
struct EntryFields {
  std::string_view name;
  std::optional<std::string_view> ext;
  std::string_view path;
  uint64_t size = 0;
  std::optional<uint32_t> item_count;
  uint64_t modified_time = 0;
  uint64_t accessed_time = 0;
  uint64_t created_time = 0;
  std::optional<std::string_view> mime;
  bool is_file = false;
  bool is_dir = false;
  bool is_symlink = false;
  bool is_hidden = false;
};

// Appends '{' and the keys of `fields`, without the closing brace: the caller adds its own keys
// and the '}'.
void append_entry_fields(std::string& out, const EntryFields& fields);

}  // namespace nolvo::dir_reader
