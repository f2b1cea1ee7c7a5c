#pragma once
// Indexing-time terms: the key of the segment writer's term table, the field id (u32
// big-endian) followed by the value bytes without a type code (for JSON fields: the path id,
// then the type code and value). JSON paths are numbered in order of first use while indexing
// and renumbered in byte order when the segment is written.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "obrinda/stacker/memory_arena.hpp"
#include "obrinda/stacker/shared_arena_hashmap.hpp"
#include "obrinda/schema/schema.hpp"

namespace obrinda::postings {

// Longer tokens are dropped with a warning.
inline constexpr std::size_t kMaxTokenLen = 65530;

class IndexingTerm {
 public:
  // 4 zero bytes, capacity 20.
  IndexingTerm();

  // Cuts the buffer to the field prefix and writes `field` into it.
  void clear_with_field(std::uint32_t field);
  // Keeps the first `n` value bytes; nothing when the value is shorter.
  void truncate_value(std::size_t n);
  std::size_t value_len() const { return bytes_.size() - 4; }

  // Each set operation first cuts the buffer back to the field prefix.
  void set_u64(std::uint64_t value);
  void set_i64(std::int64_t value);
  void set_f64(double value);
  void set_bool(bool value);
  void set_bytes(std::span<const std::uint8_t> bytes);
  void set_ip_addr(const std::array<std::uint8_t, 16>& address);

  // Appends raw value bytes (tokens, a JSON path id, a type code).
  void append(std::string_view bytes) { bytes_.append(bytes); }
  void append_u32(std::uint32_t value);
  void append_u64(std::uint64_t value);

  std::uint32_t field() const;
  std::string_view bytes() const { return bytes_; }
  std::span<const std::uint8_t> key() const {
    return {reinterpret_cast<const std::uint8_t*>(bytes_.data()), bytes_.size()};
  }
  std::string_view value_bytes() const { return std::string_view(bytes_).substr(4); }

 private:
  std::string bytes_;
};

// Positions of one field (or one JSON path) within the current document.
struct IndexingCursor {
  std::uint32_t token_count = 0;   // tokens indexed so far
  std::uint32_t end_position = 0;  // after the last value's tokens, gap included
};

// JSON path text -> unordered path id, given in order of first use; one map per segment.
class PathToUnorderedId {
 public:
  std::uint32_t get_or_allocate(std::string_view path);
  std::size_t size() const { return ids_.size(); }
  // All paths in byte order; the index is the ordered path id.
  std::vector<std::string> sorted_paths() const;
  // Indexed by unordered id: the ordered id.
  std::vector<std::uint32_t> unordered_to_ordered() const;

 private:
  std::unordered_map<std::string, std::uint32_t> ids_;
};

// One term-table entry as the serializer sees it. `term` points into the term table's arena.
struct TermEntry {
  std::uint32_t field = 0;
  std::uint32_t ordered_path_id = 0;  // 0 outside JSON fields
  std::span<const std::uint8_t> term;
  stacker::Addr recorder = 0;
};

// Every entry of `table`, unsorted. Keys of JSON fields lose their path id to the ordered id.
std::vector<TermEntry> collect_term_entries(const stacker::SharedArenaHashMap& table,
                                            const stacker::MemoryArena& arena,
                                            const schema::Schema& schema,
                                            std::span<const std::uint32_t> unordered_to_ordered);

// Sorts by field, ordered path id, then term bytes.
void sort_term_entries(std::vector<TermEntry>& entries);
void sort_term_entries(std::span<TermEntry> entries);
// The same sort, telling `sorted(count)` as it goes that the first `count` entries are in their
// final places (counts only grow; the last is entries.size()), so a reader of the sorted terms
// can start on them before the sort ends. Calls come at most every `step` entries and at the end.
void sort_term_entries(std::span<TermEntry> entries, std::size_t step,
                       const std::function<void(std::size_t)>& sorted);

// The order-preserving 8-byte encodings of term values.
std::uint64_t i64_term_bits(std::int64_t value);
std::uint64_t f64_term_bits(double value);
// A date's nanoseconds truncated toward zero to whole seconds.
std::int64_t date_term_nanos(std::int64_t nanos);

}  // namespace obrinda::postings

namespace obrinda::schema::document {
class CompactDocument;
struct ValueRef;
}  // namespace obrinda::schema::document
namespace obrinda::tokenizer {
class TokenizerPipeline;
}
namespace obrinda::common {
class JsonPathWriter;
}
namespace obrinda::postings {
class PostingsWriter;
struct IndexingMemory;
}  // namespace obrinda::postings

namespace obrinda::postings {

// The positions of each JSON path of the field being indexed, by unordered path id.
using JsonPositions = std::unordered_map<std::uint32_t, IndexingCursor>;

// Indexes one value of a JSON field and everything below it (walked iteratively), under the
// path `path` holds. `term` must hold the field prefix only. Keys holding a 0 byte drop their
// subtree; null and non-finite floats give no term; facet, bytes, IP address and
// pre-tokenized leaves fail with "<Kind> support in dynamic fields is not yet implemented".
core::EngineResult<void> index_json_value_at_path(
    std::uint32_t doc, const schema::document::CompactDocument& document,
    schema::document::ValueRef value, tokenizer::TokenizerPipeline& pipeline, IndexingTerm& term,
    common::JsonPathWriter& path, postings::PostingsWriter& writer,
    postings::IndexingMemory& memory, JsonPositions& positions);

}  // namespace obrinda::postings
