#pragma once
// The compact JSON text of a listing, written straight from the records: the same bytes as
// dump_compact(OrderedJson(result)) without building a JSON tree of a large folder first.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "src/dir_reader/records.hpp"

namespace nolvo::dir_reader {

// Appends the compact JSON text of `result` to `out`.
void append_json_text(std::string& out, const ReadDirResult& result);

// The same text; a large listing is written in pieces on the parallel pool.
std::string to_json_text(const ReadDirResult& result);

// The text of `head` with the entries entries[order[0]], entries[order[1]], ... in place of its
// own. Each index of `order` must be below entries.size().
std::string to_json_text(const ReadDirResult& head, std::span<const DirEntry> entries,
                         std::span<const uint32_t> order);

}  // namespace nolvo::dir_reader

namespace nolvo::dir_reader {

// Appends `text` as a JSON string (invalid UTF-8 replaced by U+FFFD), escaped as dump_compact does.
void append_json_string(std::string& out, std::string_view text);

}  // namespace nolvo::dir_reader
