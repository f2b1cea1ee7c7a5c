#pragma once
// What the index query reads of a stored document before it scores the name: whether the path and
// name are texts and the path is not ignored, the name, the kind flags and the drive root. Reading
// them means decompressing a store block and decoding documents; typing a name asks tens of
// thousands of candidates per keystroke, mostly the same blocks, so the facts of every block read
// are kept for the searcher they came from (about 12 bytes and the name per document, within a
// budget) and dropped when the index changes. A lone query keeps none: they are kept from the
// second query on the same searcher.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "obrinda/obrinda.hpp"
#include "src/global_search/internal/ignore.hpp"
#include "src/global_search/internal/schema.hpp"

namespace nolvo::global_search {

struct DocumentFacts {
  bool usable = false;  // path and name are texts, the path is not ignored
  bool is_file = false;
  bool is_dir = false;
  std::string_view name;
  std::string_view root;  // search_path_root of the path
  // The name lower-cased when it is ASCII (kept by BlockFacts, so that scoring need not lower it
  // again for every query); nothing otherwise.
  std::optional<std::string_view> lowered_ascii_name;
};

// The facts of one stored document; the views point into `doc`, or into `root_text` (the root).
DocumentFacts read_document_facts(const obrinda::schema::document::CompactDocument& doc,
                                  const GlobalSearchFields& fields, const IgnoreMatcher& ignore,
                                  std::string& root_text);
// The same, the path checked by `ignored` (for documents read one after another).
DocumentFacts read_document_facts(const obrinda::schema::document::CompactDocument& doc,
                                  const GlobalSearchFields& fields, IgnoredPathChecker& ignored,
                                  std::string& root_text);

// The facts of the documents of one store block, by position.
class BlockFacts {
 public:
  BlockFacts(uint32_t doc_start, uint32_t doc_end) : doc_start_(doc_start), doc_end_(doc_end) {}
  uint32_t doc_start() const { return doc_start_; }
  uint32_t doc_end() const { return doc_end_; }
  // Requires: doc_start() <= doc < doc_end().
  DocumentFacts at(uint32_t doc) const;
  // Appends the next document's facts (and an ASCII name's lower-cased text, where it differs);
  // false (nothing added) past 256 roots in the block.
  bool add(const DocumentFacts& facts);
  void reserve(uint32_t documents);
  // Gives back the names' spare room once the block is complete.
  void finish() { names_.shrink_to_fit(); }
  // The heap bytes the block holds.
  size_t bytes() const;

 private:
  struct Entry {
    uint32_t name_start = 0;
    uint32_t name_size = 0;
    uint8_t flags = 0;
    uint8_t root = 0;
  };
  uint32_t doc_start_;
  uint32_t doc_end_;
  std::string names_;
  std::vector<Entry> entries_;
  std::vector<std::string> roots_;
};

// The kept facts of one searcher's blocks. Shared by the queries running on that searcher; blocks
// are filled by whichever query reads them first (two at once: one copy is kept).
class CandidateFactsCache {
 public:
  // Enough for the blocks of a few million documents; past it, blocks are read and not kept.
  static constexpr size_t kDefaultBudgetBytes = size_t{64} << 20;

  CandidateFactsCache(const obrinda::reader::SharedSearcher& searcher, const GlobalSearchFields& fields,
                      size_t budget_bytes = kDefaultBudgetBytes);
  ~CandidateFactsCache();
  CandidateFactsCache(const CandidateFactsCache&) = delete;
  CandidateFactsCache& operator=(const CandidateFactsCache&) = delete;

  // Whether the cache was made for this searcher and these fields.
  bool serves(const obrinda::reader::SharedSearcher& searcher, const GlobalSearchFields& fields) const;

  // The facts of the block holding `address`'s document, read on first use. Nothing when the
  // budget is spent and the block is not kept yet, the segment's skip layers do not nest, no block holds the document, or one of the block's
  // documents cannot be read (nothing is kept then: the caller reads the document itself, as it
  // would without the cache). Requires: serves(searcher, ...).
  const BlockFacts* block_of(const obrinda::reader::Searcher& searcher, obrinda::HitAddress address);

  // Reads every block not kept yet, within the budget, on the data-parallel pool; a block read
  // fails as block_of's does (not kept). Stops early once `stop` says so (checked before each
  // block; false then). Requires: serves(searcher, ...).
  bool read_all_blocks(const obrinda::reader::Searcher& searcher, const std::function<bool()>& stop);

  // The documents whose facts are kept, and the heap bytes they take.
  size_t kept_documents() const { return kept_documents_.load(std::memory_order_relaxed); }
  size_t kept_bytes() const { return kept_bytes_.load(std::memory_order_relaxed); }

 private:
  struct Segment {
    size_t blocks = 0;
    std::unique_ptr<std::atomic<const BlockFacts*>[]> slots;
  };
  // Keeps `read` in `slot` unless another query kept one first; the kept one.
  const BlockFacts* keep_block(std::atomic<const BlockFacts*>& slot, std::unique_ptr<BlockFacts> read);
  std::unique_ptr<BlockFacts> read_block(const obrinda::reader::Searcher& searcher, uint32_t segment_ord,
                                         const obrinda::store::StoreCheckpoint& checkpoint) const;

  std::weak_ptr<const obrinda::reader::Searcher> searcher_;
  GlobalSearchFields fields_;
  IgnoreMatcher ignore_;
  std::vector<Segment> segments_;
  size_t budget_bytes_;
  std::atomic<size_t> kept_documents_{0};
  std::atomic<size_t> kept_bytes_{0};
};

// The state's cache: the one of the current searcher, replaced when the searcher changes.
class CandidateFactsSlot {
 public:
  // The cache for a query on `searcher`; null for the first query on it (a lone query reads its
  // documents and keeps nothing) unless `keep_now` (the answers warmed ahead of the person, whom
  // the facts are read for).
  std::shared_ptr<CandidateFactsCache> for_searcher(const obrinda::reader::SharedSearcher& searcher,
                                                    const GlobalSearchFields& fields, bool keep_now = false);
  // Drops the kept facts (the live index was replaced).
  void clear();

 private:
  std::mutex mutex_;
  std::shared_ptr<CandidateFactsCache> cache_;
  // The searcher and fields the last query ran on while no cache served it.
  std::weak_ptr<const obrinda::reader::Searcher> first_searcher_;
  GlobalSearchFields first_fields_;
};

}  // namespace nolvo::global_search
