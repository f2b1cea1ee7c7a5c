/*
 * Builds the byte keys of the segment's term table and later puts them in order. While indexing,
 * JSON values are walked iteratively, and a leaf becomes path id, type code and value bytes before
 * it goes to the postings writer. Path ids follow first use, so at writing time
 * unordered_to_ordered() gives the renumbering, collect_term_entries() applies it and strips the
 * key prefixes, and sort_term_entries() orders the result. The renumbering must be taken after the
 * last path was allocated, because it is indexed by path id without a bounds check.
 */
#include "obrinda/postings/indexing_term.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "obrinda/common/json_path_writer.hpp"
#include "obrinda/postings/internal/term_radix_sort.hpp"
#include "obrinda/postings/postings_writer.hpp"
#include "obrinda/schema/term.hpp"
#include "obrinda/schema/document/compact_document.hpp"
#include "obrinda/tokenizer/tokenized_string.hpp"
#include "obrinda/tokenizer/tokenizer.hpp"

namespace obrinda::postings {

namespace {

// Most significant byte first, so that comparing bytes compares numbers: 300 becomes 00 00 01 2C.
// The shift is signed to let the loop end below zero.
void append_be32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}
void append_be64(std::string& out, std::uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}
std::uint32_t read_be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

// Flipping the sign bit moves the signed range onto the unsigned one in order: INT64_MIN becomes
// 0, -1 becomes 0x7FFFFFFFFFFFFFFF and 0 becomes 0x8000000000000000.
std::uint64_t i64_term_bits(std::int64_t value) {
  return static_cast<std::uint64_t>(value) ^ (std::uint64_t{1} << 63);
}

// Bits of non-negative floats already ascend with the value and only need the top bit set to land
// above the negatives. Bits of negative floats ascend as the value falls, so all are inverted,
// which also clears the top bit. 1.0 (0x3FF0...) becomes 0xBFF0..., and -1.0 (0xBFF0...) becomes
// 0x400FFFFF....
std::uint64_t f64_term_bits(double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

// Integer division drops the fraction on both sides of zero: 1'500'000'000 gives 1'000'000'000 and
// -1'500'000'000 gives -1'000'000'000.
std::int64_t date_term_nanos(std::int64_t nanos) {
  constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
  return nanos / kNanosPerSecond * kNanosPerSecond;
}

IndexingTerm::IndexingTerm() {
  // Room for the longest fixed-width key, a field id with a 16-byte address; a JSON number takes 4
  // + 4 + 1 + 8 = 17. Text and byte values may still grow the buffer.
  bytes_.reserve(20);
  bytes_.assign(4, '\0');
}

void IndexingTerm::clear_with_field(std::uint32_t field) {
  // The buffer holds at least the four field bytes between calls; value_len() subtracts 4 and
  // would wrap around below that.
  if (bytes_.size() < 4) common::fatal("assertion failed: self.is_empty()");
  bytes_.resize(0);
  append_be32(bytes_, field);
}

void IndexingTerm::truncate_value(std::size_t n) {
  if (bytes_.size() > 4 + n) bytes_.resize(4 + n);
}

void IndexingTerm::set_u64(std::uint64_t value) {
  bytes_.resize(4);
  append_be64(bytes_, value);
}
void IndexingTerm::set_i64(std::int64_t value) { set_u64(i64_term_bits(value)); }
void IndexingTerm::set_f64(double value) { set_u64(f64_term_bits(value)); }
void IndexingTerm::set_bool(bool value) { set_u64(value ? 1 : 0); }
void IndexingTerm::set_bytes(std::span<const std::uint8_t> bytes) {
  bytes_.resize(4);
  bytes_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}
void IndexingTerm::set_ip_addr(const std::array<std::uint8_t, 16>& address) {
  set_bytes(std::span<const std::uint8_t>(address));
}
void IndexingTerm::append_u32(std::uint32_t value) { append_be32(bytes_, value); }
void IndexingTerm::append_u64(std::uint64_t value) { append_be64(bytes_, value); }

std::uint32_t IndexingTerm::field() const {
  return read_be32(reinterpret_cast<const std::uint8_t*>(bytes_.data()));
}

// Ids are dense, 0 to size() - 1, which lets unordered_to_ordered() use them as indexes. The size
// is read before the insertion; a known path keeps its old id and `next` goes unused.
std::uint32_t PathToUnorderedId::get_or_allocate(std::string_view path) {
  const auto next = static_cast<std::uint32_t>(ids_.size());
  return ids_.try_emplace(std::string(path), next).first->second;
}

std::vector<std::string> PathToUnorderedId::sorted_paths() const {
  std::vector<std::string> paths;
  paths.reserve(ids_.size());
  for (const auto& [path, id] : ids_) paths.push_back(path);
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Sorts the paths, then inverts the permutation. With "b" seen first (id 0) and "a" second (id 1),
// the sorted pairs are (a, 1), (b, 0), so ordered[1] = 0 and ordered[0] = 1. The result matches
// the indexes of sorted_paths().
std::vector<std::uint32_t> PathToUnorderedId::unordered_to_ordered() const {
  std::vector<std::pair<std::string_view, std::uint32_t>> pairs;
  pairs.reserve(ids_.size());
  for (const auto& [path, id] : ids_) pairs.emplace_back(path, id);
  std::sort(pairs.begin(), pairs.end());
  std::vector<std::uint32_t> ordered(ids_.size());
  for (std::uint32_t i = 0; i < pairs.size(); ++i) ordered[pairs[i].second] = i;
  return ordered;
}

std::vector<TermEntry> collect_term_entries(const stacker::SharedArenaHashMap& table,
                                            const stacker::MemoryArena& arena,
                                            const schema::Schema& schema,
                                            std::span<const std::uint32_t> unordered_to_ordered) {
  std::vector<TermEntry> entries;
  entries.reserve(table.len());
  // The field types are looked up once per field here, not once per table key below.
  std::vector<std::uint8_t> json_fields(schema.num_fields(), 0);
  for (std::size_t f = 0; f < json_fields.size(); ++f) {
    json_fields[f] = schema.get_field_entry({static_cast<std::uint32_t>(f)}).type() == schema::FieldType::kJsonObject;
  }
  table.for_each(arena, [&](std::span<const std::uint8_t> key, stacker::Addr value) {
    TermEntry entry;
    entry.field = read_be32(key.data());
    entry.recorder = value;
    const bool json = entry.field < json_fields.size() && json_fields[entry.field] != 0;
    if (json) {
      // A JSON key must hold at least eight bytes: field id, then path id. The type code stays at
      // the front of the term, so the terms of one path sort by type before value.
      entry.ordered_path_id = unordered_to_ordered[read_be32(key.data() + 4)];
      entry.term = key.subspan(8);
    } else {
      entry.term = key.subspan(4);
    }
    entries.push_back(entry);
  });
  return entries;
}

namespace {

// The term's eight bytes from `offset` on as a big-endian number, zero-padded: numbers order as
// those bytes do (a tie may still hide a shorter term).
std::uint64_t term_key(std::span<const std::uint8_t> term, std::size_t offset) {
  std::uint8_t raw[8] = {};
  if (offset < term.size()) std::memcpy(raw, term.data() + offset, std::min<std::size_t>(8, term.size() - offset));
  std::uint64_t key;
  std::memcpy(&key, raw, 8);
  // The bytes were copied in memory order; swapping on a little-endian machine makes the first
  // byte the most significant. "ab" gives 0x6162000000000000, and so does "ab" followed by a zero
  // byte, which is the tie the full comparison settles.
  if constexpr (std::endian::native == std::endian::little) key = std::byteswap(key);
  return key;
}

}  // namespace

// Terms of one field often share a long prefix (paths): entries are sorted on their group (field
// and path id) and the sixteen bytes after the group's common prefix, held beside the entry, and
// compared in full only on a tie. Entries come in table order, so their terms are read ahead.
void sort_term_entries(std::vector<TermEntry>& entries) { sort_term_entries(std::span<TermEntry>(entries)); }

void sort_term_entries(std::span<TermEntry> entries) {
  // With the largest step the callback runs only for the full count, where it does nothing.
  sort_term_entries(entries, std::numeric_limits<std::size_t>::max(), [](std::size_t) {});
}

// Works in three passes: the first finds the common prefix of each group, the second builds a sort
// key per entry, and the third sorts the keys, moving entries to their places as the sort reports
// them final. `sorted` may read the first `count` entries of `placed`; those after them may still
// change.
void sort_term_entries(std::span<TermEntry> placed, std::size_t step, const std::function<void(std::size_t)>& sorted) {
  constexpr std::size_t kAhead = 8;
  // The sort reads the entries in their first order from here while `placed` is filled in
  // sorted order from the front.
  const std::vector<TermEntry> entries(placed.begin(), placed.end());
  // `common` starts as the whole length of the group's first term and can only shrink as further
  // terms are compared with `first`.
  struct Group {
    std::span<const std::uint8_t> first;
    std::size_t common;
  };
  // The field fills the high half, so comparing ids compares the field first and then the path:
  // field 1, path 2 gives 0x0000000100000002.
  auto group_id = [](const TermEntry& e) { return (std::uint64_t{e.field} << 32) | e.ordered_path_id; };
  std::unordered_map<std::uint64_t, Group> groups;
  // Most entries belong to the group of the entry before them.
  std::uint64_t last_id = 0;
  // Remains valid while groups are added, since an unordered_map does not move its elements when
  // it rehashes.
  Group* last = nullptr;
  auto group_of = [&](const TermEntry& e) -> std::pair<Group*, bool> {
    const std::uint64_t id = group_id(e);
    if (last != nullptr && id == last_id) return {last, false};
    auto [at, inserted] = groups.try_emplace(id, Group{e.term, e.term.size()});
    last_id = id;
    last = &at->second;
    return {last, inserted};
  };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i + kAhead < entries.size()) __builtin_prefetch(entries[i + kAhead].term.data());
    const TermEntry& e = entries[i];
    auto [group, inserted] = group_of(e);
    Group& g = *group;
    if (inserted || g.common == 0) continue;
    // One memcmp settles the usual case of an unchanged prefix; the exact point of difference is
    // sought only when it fails.
    if (e.term.size() >= g.common && std::memcmp(e.term.data(), g.first.data(), g.common) == 0) continue;
    // Bounds the search by the shorter term. After "path/a1", the term "path/b" cuts `common` from
    // 7 to 5, and a later "path" cuts it to 4.
    const std::size_t limit = std::min(g.common, e.term.size());
    g.common = static_cast<std::size_t>(std::mismatch(g.first.begin(), g.first.begin() + limit, e.term.begin()).first -
                                        g.first.begin());
  }
  std::vector<TermSortKey> keyed;
  keyed.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i + kAhead < entries.size()) __builtin_prefetch(entries[i + kAhead].term.data());
    const std::uint64_t group = group_id(entries[i]);
    // Prefix lengths are final only after the first pass. Keys of one group must start at the same
    // offset, or their words could not be compared.
    const std::size_t common = group_of(entries[i]).first->common;
    // With `common` at 5, the first word covers bytes 5 to 12 and the second bytes 13 to 20.
    keyed.push_back({group, term_key(entries[i].term, common), term_key(entries[i].term, common + 8),
                     static_cast<std::uint32_t>(common), static_cast<std::uint32_t>(i)});
  }
  // A large bucket whose keys agree on their first word goes on with later bytes (the bytes
  // before `common` being equal within it): the second word moves up, or both words are
  // replaced when they agree too. Nothing to do once no term has bytes past them.
  const auto deepen = [&](TermSortKey* keys, std::size_t n) {
    bool longer = false;
    bool same_key2 = true;
    for (std::size_t i = 0; i < n; ++i) {
      // Sixteen is the reach of both words: a term longer than `common` + 16 still has bytes that
      // neither has seen.
      longer = longer || entries[keys[i].index].term.size() > std::size_t{keys[i].common} + 16;
      same_key2 = same_key2 && keys[i].key2 == keys[0].key2;
    }
    if (!longer) return false;
    // From `common` 5, a step of 8 makes the old second word (bytes 13 to 20) the first and loads
    // bytes 21 to 28 behind it. A step of 16 loads bytes 21 to 28 and 29 to 36.
    const std::uint32_t step = same_key2 ? 16 : 8;
    for (std::size_t i = 0; i < n; ++i) {
      if (i + kAhead < n) __builtin_prefetch(entries[keys[i + kAhead].index].term.data() + keys[i + kAhead].common + 16);
      TermSortKey& k = keys[i];
      const std::span<const std::uint8_t> term = entries[k.index].term;
      k.common += step;
      // The order matters: `common` is raised before the reads that use it, and the first word
      // takes the old second word before that is overwritten.
      k.key = same_key2 ? term_key(term, k.common) : k.key2;
      k.key2 = term_key(term, std::size_t{k.common} + 8);
    }
    return true;
  };
  std::size_t in_place = 0;  // entries written to `placed`
  std::size_t told = 0;      // the last count given to `sorted`
  bool all_told = false;
  radix_sort_term_keys(
      keyed,
      [&](const TermSortKey& a, const TermSortKey& b) {
        // Words of different groups start after unrelated prefixes, so they mean something only
        // once the groups are equal.
        if (a.group != b.group) return a.group < b.group;
        if (a.key != b.key) return a.key < b.key;
        if (a.key2 != b.key2) return a.key2 < b.key2;
        // A deepened term may end before `common` (zeros stood for its missing bytes): on
        // equal rest, the shorter term comes first.
        const std::span<const std::uint8_t> fa = entries[a.index].term;
        const std::span<const std::uint8_t> fb = entries[b.index].term;
        // Clamped because deepening can carry `common` past a term's end. If both rests are then
        // empty, the sizes decide: a 3-byte term goes before the 4-byte term that equals it plus a
        // zero byte.
        const std::span<const std::uint8_t> ta = fa.subspan(std::min<std::size_t>(a.common, fa.size()));
        const std::span<const std::uint8_t> tb = fb.subspan(std::min<std::size_t>(b.common, fb.size()));
        const auto order = std::lexicographical_compare_three_way(ta.begin(), ta.end(), tb.begin(), tb.end());
        return order != 0 ? order < 0 : fa.size() < fb.size();
      },
      deepen,
      [&](std::size_t count) {
        // Keys before `count` are final: their entries go to their places.
        for (; in_place < count; ++in_place) {
          if (in_place + kAhead < count) __builtin_prefetch(&entries[keyed[in_place + kAhead].index]);
          placed[in_place] = entries[keyed[in_place].index];
        }
        // With 300 entries, a step of 100 and reports of 40, 120, 150 and 300, the callback gets
        // 120 and 300. Entries are placed before it is told, and `all_told` keeps the full count
        // from being given twice.
        if (!all_told && (count == keyed.size() || count - told >= step)) {
          told = count;
          all_told = count == keyed.size();
          sorted(count);
        }
      });
}

namespace {

using schema::document::CompactDocument;
using schema::document::CompactValue;
using schema::document::NodeType;
using schema::document::ValueRef;

core::EngineResult<void> io_error(common::IoError error) {
  return std::unexpected(core::IndexEngineError::io(std::move(error)));
}

core::EngineResult<void> unsupported(std::string_view what) {
  return std::unexpected(core::IndexEngineError::invalid_argument(
      std::string(what) + " support in dynamic fields is not yet implemented"));
}

// Indexes one leaf at the current path.
core::EngineResult<void> index_json_leaf(std::uint32_t doc, const CompactValue& leaf,
                                         tokenizer::TokenizerPipeline& pipeline, IndexingTerm& term,
                                         const common::JsonPathWriter& path,
                                         postings::PostingsWriter& writer,
                                         postings::IndexingMemory& memory, JsonPositions& positions) {
  const auto type_code = [&](schema::ValueType type) { term.append(std::string_view(reinterpret_cast<const char*>(&type), 1)); };
  // Replaces the previous leaf's path id and value, keeping the field prefix. It is called only
  // once a leaf is known to be indexable, so a path holding nothing but nulls gets no id.
  const auto start = [&]() -> std::uint32_t {
    const std::uint32_t id = memory.paths.get_or_allocate(path.path());
    term.truncate_value(0);
    term.append_u32(id);
    return id;
  };
  switch (leaf.type) {
    case NodeType::kNull: return {};
    case NodeType::kString: {
      const std::uint32_t id = start();
      type_code(schema::ValueType::kStr);
      auto stream = pipeline.token_stream(leaf.text);
      // The cursor starts at zero on the path's first text and is carried on by later texts there,
      // as in an array of strings. Returning here skips the subscribe() after the switch, which is
      // for leaves with a single finished term.
      writer.index_text(doc, stream, term, memory, positions[id]);
      return {};
    }
    case NodeType::kU64: {
      start();
      // Values that fit are written as kI64, so 5 gives the same term whether it arrives as
      // unsigned, signed or 5.0. Only those from 2^63 up take kU64.
      if (leaf.bits < (std::uint64_t{1} << 63)) {
        type_code(schema::ValueType::kI64);
        term.append_u64(i64_term_bits(static_cast<std::int64_t>(leaf.bits)));
      } else {
        type_code(schema::ValueType::kU64);
        term.append_u64(leaf.bits);
      }
      break;
    }
    case NodeType::kI64:
      start();
      type_code(schema::ValueType::kI64);
      term.append_u64(i64_term_bits(static_cast<std::int64_t>(leaf.bits)));
      break;
    case NodeType::kF64: {
      const double value = std::bit_cast<double>(leaf.bits);
      if (!std::isfinite(value)) return {};
      constexpr double kTwo63 = 9223372036854775808.0;
      constexpr double kTwo64 = 18446744073709551616.0;
      start();
      // Whole floats join the integer terms: 3.0 is kI64, 1e19 is kU64, while 3.5 and 1e20 stay
      // kF64. The bounds 2^63 and 2^64 are one past the largest integer of their type and
      // converting them would be undefined, so they become that largest integer.
      if (value == std::trunc(value) && std::fabs(value) <= kTwo63) {
        type_code(schema::ValueType::kI64);
        const std::int64_t i = value >= kTwo63 ? INT64_MAX : static_cast<std::int64_t>(value);
        term.append_u64(i64_term_bits(i));
      } else if (value == std::trunc(value) && value > kTwo63 && value <= kTwo64) {
        type_code(schema::ValueType::kU64);
        term.append_u64(value >= kTwo64 ? UINT64_MAX : static_cast<std::uint64_t>(value));
      } else {
        type_code(schema::ValueType::kF64);
        term.append_u64(f64_term_bits(value));
      }
      break;
    }
    case NodeType::kDateTime:
      start();
      type_code(schema::ValueType::kDate);
      term.append_u64(i64_term_bits(date_term_nanos(static_cast<std::int64_t>(leaf.bits))));
      break;
    case NodeType::kBool:
      start();
      type_code(schema::ValueType::kBool);
      term.append_u64(leaf.boolean ? 1 : 0);
      break;
    case NodeType::kFacet: return unsupported("Facet");
    case NodeType::kBytes: return unsupported("Bytes");
    case NodeType::kIpAddr: return unsupported("IP address");
    case NodeType::kPreTokStr: return unsupported("Pre-tokenized string");
    // The walk below opens containers itself and passes only other nodes here.
    case NodeType::kObject:
    case NodeType::kArray: return {};
  }
  writer.subscribe(doc, 0, term, memory);
  return {};
}

}  // namespace

// Nesting grows the `stack` vector, not the call stack. {"a":{"b":1},"c":[2,3]} indexes 1 under a,
// b and both 2 and 3 under c, as arrays add no segment. On success `path` ends as it came; on an
// error it keeps the segments pushed so far, and leaves already indexed stay in the table.
core::EngineResult<void> index_json_value_at_path(
    std::uint32_t doc, const CompactDocument& document, ValueRef value,
    tokenizer::TokenizerPipeline& pipeline, IndexingTerm& term, common::JsonPathWriter& path,
    postings::PostingsWriter& writer, postings::IndexingMemory& memory, JsonPositions& positions) {
  // An explicit stack of open arrays and objects; a frame entered under a key pops it when done.
  struct Frame {
    schema::document::ChildCursor children;
    bool object;
    bool pops_path;
  };
  std::vector<Frame> stack;
  // Indexes a leaf, or opens a frame for a container. Returns whether a frame was opened.
  const auto visit = [&](ValueRef ref, bool pops_path) -> core::EngineResult<bool> {
    auto node = document.decode(ref);
    if (!node) return std::unexpected(core::IndexEngineError::io(std::move(node.error())));
    if (node->type == NodeType::kArray || node->type == NodeType::kObject) {
      // May reallocate the stack, so the loop's `frame` reference must not be used after a call to
      // visit().
      stack.push_back({node->children, node->type == NodeType::kObject, pops_path});
      return true;
    }
    if (auto indexed = index_json_leaf(doc, *node, pipeline, term, path, writer, memory, positions);
        !indexed) {
      return std::unexpected(std::move(indexed.error()));
    }
    return false;
  };
  // The starting path belongs to the caller, hence no pop for it. A lone leaf is finished here and
  // leaves the stack empty.
  if (auto first = visit(value, false); !first) return std::unexpected(std::move(first.error()));
  while (!stack.empty()) {
    Frame& frame = stack.back();
    auto next = frame.children.next();
    if (!next) return io_error(std::move(next.error()));
    if (!*next) {
      if (frame.pops_path) path.pop_segment();
      stack.pop_back();
      continue;
    }
    if (!frame.object) {
      if (auto visited = visit(**next, false); !visited) return std::unexpected(std::move(visited.error()));
      continue;
    }
    auto key_node = document.decode(**next);
    if (!key_node) return io_error(std::move(key_node.error()));
    // An object's children alternate between key and value. The value is taken before the key is
    // checked, so that skipping a key skips its value too; otherwise the value would be read as
    // the next key.
    auto value_ref = frame.children.next();
    if (!value_ref) return io_error(std::move(value_ref.error()));
    if (!*value_ref) return io_error(common::IoError{common::IoErrorKind::kInvalidData, "object key without value"});
    if (key_node->text.find('\0') != std::string_view::npos) continue;
    path.push_segment(key_node->text);
    auto visited = visit(**value_ref, true);
    if (!visited) return std::unexpected(std::move(visited.error()));
    // A leaf is done, so its segment goes now. An opened container still needs it for its
    // children, and its frame removes it when they run out.
    if (!*visited) path.pop_segment();
  }
  return {};
}

}  // namespace obrinda::postings
