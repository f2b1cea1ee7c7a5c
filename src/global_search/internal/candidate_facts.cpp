/*
 * Turns stored documents into the few facts a query needs before scoring, packs them per store
 * block and shares the blocks among queries on one searcher. CandidateFactsSlot hands out the
 * cache, block_of() finds a document's block, and a miss goes through read_block() and then
 * keep_block(). A slot changes once, from null to a finished block, and blocks are freed only with
 * the cache, so readers take no lock and a returned pointer lasts as long as the cache does.
 */
#include "src/global_search/internal/candidate_facts.hpp"

#include <algorithm>
#include <limits>
#include <span>
#include <string_view>
#include <utility>

#include "runtime/parallel_for.hpp"
#include "src/global_search/internal/scoring.hpp"


namespace nolvo::global_search {
namespace {

namespace ob = obrinda;
using ob::schema::document::CompactDocument;

// Bits of Entry::flags. The two name bits exclude each other; with neither set, at() reports no
// lowered name and the scorer has to lower it.
constexpr uint8_t kFactUsable = 1;
constexpr uint8_t kFactFile = 2;
constexpr uint8_t kFactDir = 4;
constexpr uint8_t kFactAsciiLower = 8;      // the name is ASCII without capitals: its own lowered text
constexpr uint8_t kFactLoweredCopy = 16;    // the name is ASCII; its lowered text follows it

bool first_is_one(const CompactDocument& doc, uint32_t field) { return stored_u64(doc, field) == 1u; }

}  // namespace

namespace {

// Shared body of both overloads, which differ only in how the path is checked. An ignored path
// returns before the name is read. The root is a view of root_text, so the next call with the same
// string overwrites the root of the earlier result.
template <class Ignored>
DocumentFacts read_facts(const CompactDocument& doc, const GlobalSearchFields& fields, const Ignored& ignored,
                         std::string& root_text) {
  auto path = stored_text(doc, fields.path);
  if (!path || ignored(*path)) return {};
  auto name = stored_text(doc, fields.name);
  if (!name) return {};
  root_text = search_path_root(*path);
  return DocumentFacts{true, first_is_one(doc, fields.is_file), first_is_one(doc, fields.is_dir), *name, root_text,
                       std::nullopt};
}

}  // namespace

DocumentFacts read_document_facts(const CompactDocument& doc, const GlobalSearchFields& fields,
                                  const IgnoreMatcher& ignore, std::string& root_text) {
  return read_facts(doc, fields, [&](std::string_view path) { return matches_ignored_path(ignore, path); }, root_text);
}

DocumentFacts read_document_facts(const CompactDocument& doc, const GlobalSearchFields& fields,
                                  IgnoredPathChecker& ignored, std::string& root_text) {
  return read_facts(doc, fields, [&](std::string_view path) { return ignored.matches(path); }, root_text);
}

void BlockFacts::reserve(uint32_t documents) { entries_.reserve(documents); }

// Entries stand in document order, so the offset from doc_start_ is the index: in a block starting
// at 100, document 103 is entry 3. The views point into names_ and roots_ and hold only until the
// next add() or finish().
DocumentFacts BlockFacts::at(uint32_t doc) const {
  const Entry& e = entries_[doc - doc_start_];
  if ((e.flags & kFactUsable) == 0) return {};
  const std::string_view name = std::string_view(names_).substr(e.name_start, e.name_size);
  std::optional<std::string_view> lowered;
  if ((e.flags & kFactAsciiLower) != 0) lowered = name;
  if ((e.flags & kFactLoweredCopy) != 0) lowered = std::string_view(names_).substr(e.name_start + e.name_size, e.name_size);
  return DocumentFacts{true, (e.flags & kFactFile) != 0, (e.flags & kFactDir) != 0, name, roots_[e.root], lowered};
}

bool BlockFacts::add(const DocumentFacts& facts) {
  Entry e;
  if (facts.usable) {
    // A block holds one root or a few (one per drive).
    auto known = std::find(roots_.begin(), roots_.end(), facts.root);
    if (known == roots_.end()) {
      // Entry::root is one byte, so indices run from 0 to 255. With 255 roots known a new one
      // still gets index 255; with 256 known the call fails here, before anything has been
      // appended.
      if (roots_.size() > std::numeric_limits<uint8_t>::max()) return false;
      roots_.emplace_back(facts.root);
      known = roots_.end() - 1;
    }
    e.root = static_cast<uint8_t>(known - roots_.begin());
    e.flags = static_cast<uint8_t>(kFactUsable | (facts.is_file ? kFactFile : 0) | (facts.is_dir ? kFactDir : 0));
    // Taken before the append, so it marks where this name begins. With 10 bytes in names_,
    // "Re.txt" gets start 10 and size 6, and its lowered copy "re.txt" starts at 16. The given
    // name must not be a view into names_, which may reallocate as it grows.
    e.name_start = static_cast<uint32_t>(names_.size());
    e.name_size = static_cast<uint32_t>(facts.name.size());
    names_ += facts.name;
    // The lowered text goes after the name, and stays only when it is ASCII and differs.
    names_ += facts.name;
    const std::span<char> lowered = std::span<char>(names_).subspan(e.name_start + e.name_size);
    // Three outcomes: a name that is not ASCII loses the copy and gets no name bit, "re.txt" loses
    // the copy because the name serves as its own, and "Re.txt" keeps both texts. Lowering ASCII
    // keeps the length, so name_size describes the copy too.
    if (!lower_ascii_in_place(lowered)) {
      names_.resize(e.name_start + e.name_size);
    } else if (std::string_view(lowered.data(), lowered.size()) == facts.name) {
      e.flags |= kFactAsciiLower;
      names_.resize(e.name_start + e.name_size);
    } else {
      e.flags |= kFactLoweredCopy;
    }
  }
  // An unusable document gets an entry as well, with flags 0; leaving it out would shift the
  // position of each later document in the block.
  entries_.push_back(e);
  return true;
}

// Sums capacities and not sizes, so room reserved but unused counts against the budget too.
size_t BlockFacts::bytes() const {
  size_t n = names_.capacity() + entries_.capacity() * sizeof(Entry) + roots_.capacity() * sizeof(std::string);
  for (const std::string& root : roots_) n += root.capacity();
  return n;
}

CandidateFactsCache::CandidateFactsCache(const ob::reader::SharedSearcher& searcher, const GlobalSearchFields& fields,
                                         size_t budget_bytes)
    : searcher_(searcher), fields_(fields), ignore_(build_ignore_matcher_with_fixed({})), budget_bytes_(budget_bytes) {
  for (const auto& store : searcher->store_readers()) {
    Segment segment;
    segment.blocks = store->skip_index().nested_layer0().size();
    // Atomics cannot be moved, so they live in a heap array: when segments_ grows, only the
    // pointer to them moves.
    segment.slots = std::make_unique<std::atomic<const BlockFacts*>[]>(segment.blocks);
    for (size_t i = 0; i < segment.blocks; ++i) segment.slots[i].store(nullptr, std::memory_order_relaxed);
    segments_.push_back(std::move(segment));
  }
}

// The slots own the blocks that keep_block() released into them. A query holding the shared
// pointer from CandidateFactsSlot keeps this from running while it uses a block.
CandidateFactsCache::~CandidateFactsCache() {
  for (Segment& segment : segments_) {
    for (size_t i = 0; i < segment.blocks; ++i) delete segment.slots[i].load(std::memory_order_acquire);
  }
}

bool CandidateFactsCache::serves(const ob::reader::SharedSearcher& searcher, const GlobalSearchFields& fields) const {
  // The weak pointer locks to null once its searcher is gone; the first test keeps a null argument
  // from matching that.
  return searcher && searcher_.lock() == searcher && fields == fields_;
}

std::unique_ptr<BlockFacts> CandidateFactsCache::read_block(const ob::reader::Searcher& searcher, uint32_t segment_ord,
                                                            const ob::store::StoreCheckpoint& checkpoint) const {
  // A checkpoint claiming more documents than the segment holds is damage: not read here.
  if (checkpoint.doc_end > searcher.segment_readers()[segment_ord]->max_doc()) return nullptr;
  auto facts = std::make_unique<BlockFacts>(checkpoint.doc_start, checkpoint.doc_end);
  facts->reserve(checkpoint.doc_end - checkpoint.doc_start);
  ob::store::SequentialDocFetcher fetcher(*searcher.store_readers()[segment_ord]);
  CompactDocument doc;
  std::string root;
  IgnoredPathChecker ignored(ignore_);
  for (uint32_t d = checkpoint.doc_start; d < checkpoint.doc_end; ++d) {
    // Each document as the query's own reading takes it, damage noted per document.
    auto fetched = ob::core::run_noting_damage([&] { return fetcher.fetch(d, doc); });
    // All or nothing: at() indexes by position, so a block that ended early would have no entries
    // for its last documents.
    if (!fetched) return nullptr;
    // The facts are views into doc and root, both reused by the next round; add() copies the texts
    // out before that.
    if (!facts->add(read_document_facts(doc, fields_, ignored, root))) return nullptr;
  }
  facts->finish();
  return facts;
}

const BlockFacts* CandidateFactsCache::block_of(const ob::reader::Searcher& searcher, ob::HitAddress address) {
  if (address.segment_ord >= segments_.size() || address.segment_ord >= searcher.store_readers().size()) return nullptr;
  Segment& segment = segments_[address.segment_ord];
  const auto layer0 = searcher.store_readers()[address.segment_ord]->skip_index().nested_layer0();
  // Slots were laid out from this layer at construction; with a different length, a block's index
  // would not name its slot.
  if (layer0.size() != segment.blocks) return nullptr;
  // The block seek() answers when the layers nest.
  auto at = std::upper_bound(layer0.begin(), layer0.end(), address.doc_id,
                             [](uint32_t d, const ob::store::StoreCheckpoint& cp) { return cp.doc_end > d; });
  // The search gives the first block ending after the document: with blocks 0 to 99 and 100 to
  // 249, document 100 lands in the second, as the first has doc_end 100. A document before that
  // block's start lies in a gap between blocks.
  if (at == layer0.end() || address.doc_id < at->doc_start) return nullptr;
  const size_t block = static_cast<size_t>(at - layer0.begin());
  std::atomic<const BlockFacts*>& slot = segment.slots[block];
  // The acquire pairs with the release in keep_block(), so a block seen here is seen with its
  // contents complete.
  if (const BlockFacts* kept = slot.load(std::memory_order_acquire)) return kept;
  // Spent: the caller reads the block's documents itself. Racing readers may pass it by a block each.
  if (kept_bytes_.load(std::memory_order_relaxed) >= budget_bytes_) return nullptr;
  std::unique_ptr<BlockFacts> read = read_block(searcher, address.segment_ord, *at);
  if (!read) return nullptr;
  return keep_block(slot, std::move(read));
}

const BlockFacts* CandidateFactsCache::keep_block(std::atomic<const BlockFacts*>& slot,
                                                  std::unique_ptr<BlockFacts> read) {
  const BlockFacts* expected = nullptr;
  // On success the slot takes ownership and the counters grow once per kept block. On failure
  // expected holds the block already there, and the duplicate is freed when read goes out of
  // scope.
  if (slot.compare_exchange_strong(expected, read.get(), std::memory_order_acq_rel)) {
    kept_documents_.fetch_add(read->doc_end() - read->doc_start(), std::memory_order_relaxed);
    kept_bytes_.fetch_add(read->bytes(), std::memory_order_relaxed);
    return read.release();
  }
  return expected;  // another query read it first
}

bool CandidateFactsCache::read_all_blocks(const ob::reader::Searcher& searcher, const std::function<bool()>& stop) {
  // Every block as (segment, block), for one loop over all of them.
  std::vector<std::pair<uint32_t, uint32_t>> blocks;
  for (uint32_t s = 0; s < segments_.size() && s < searcher.store_readers().size(); ++s) {
    const auto layer0 = searcher.store_readers()[s]->skip_index().nested_layer0();
    if (layer0.size() != segments_[s].blocks) continue;  // as block_of: the layers do not nest
    for (uint32_t b = 0; b < layer0.size(); ++b) blocks.emplace_back(s, b);
  }
  std::atomic<bool> stopped{false};
  runtime::parallel_for(blocks.size(), [&](size_t begin, size_t end) {
    for (size_t k = begin; k < end; ++k) {
      if (stopped.load(std::memory_order_relaxed) || stop()) {
        // Tells the other ranges to give up at their next block, even if their own stop() would
        // not say so yet.
        stopped.store(true, std::memory_order_relaxed);
        return;
      }
      // A spent budget ends the range without setting stopped, so the call still returns true with
      // some blocks possibly not kept.
      if (kept_bytes_.load(std::memory_order_relaxed) >= budget_bytes_) return;
      const auto [s, b] = blocks[k];
      std::atomic<const BlockFacts*>& slot = segments_[s].slots[b];
      if (slot.load(std::memory_order_acquire)) continue;
      const auto layer0 = searcher.store_readers()[s]->skip_index().nested_layer0();
      // A block that fails to read leaves its slot null, so a later query or pass tries it again.
      if (std::unique_ptr<BlockFacts> read = read_block(searcher, s, layer0[b])) keep_block(slot, std::move(read));
    }
  });
  return !stopped.load();
}

std::shared_ptr<CandidateFactsCache> CandidateFactsSlot::for_searcher(const ob::reader::SharedSearcher& searcher,
                                                                      const GlobalSearchFields& fields,
                                                                      bool keep_now) {
  // Held while the cache is built too, so queries arriving together on one searcher share a single
  // cache.
  std::lock_guard lock(mutex_);
  if (cache_ && cache_->serves(searcher, fields)) return cache_;
  // Only the slot's reference goes; queries still running on the old searcher keep their cache
  // alive until they finish.
  cache_.reset();
  if (!searcher) return nullptr;
  // The first query on a searcher is noted here and gets null, the second finds itself noted and
  // builds the cache, and the third is served above. A query on a different searcher in between
  // overwrites the note and starts the count again.
  if (!keep_now && (first_searcher_.lock() != searcher || !(first_fields_ == fields))) {
    first_searcher_ = searcher;
    first_fields_ = fields;
    return nullptr;
  }
  cache_ = std::make_shared<CandidateFactsCache>(searcher, fields);
  return cache_;
}

void CandidateFactsSlot::clear() {
  std::lock_guard lock(mutex_);
  cache_.reset();
  // Makes the next query count as a first one again. The fields can stay, since an empty weak
  // pointer matches no live searcher.
  first_searcher_.reset();
}

}  // namespace nolvo::global_search
