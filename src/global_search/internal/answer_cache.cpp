/*
 * Keeps recent query answers as lists of hit addresses, valid for one searcher and one stamp of
 * the index files. Both find and keep first pass through serve, which empties the cache when
 * either has changed. The list runs from most to least recently used, and the address total is
 * adjusted with every insertion and removal, so eviction need not count again. All shared fields
 * are guarded by one mutex.
 */
#include "src/global_search/internal/answer_cache.hpp"

#include <algorithm>
#include <bit>

#include "platform/fs.hpp"
#include "src/global_search/commands.hpp"

namespace nolvo::global_search {

namespace {

// FNV-1a of one file's facts.
uint64_t answer_file_digest(std::string_view name, const platform::FileMetadata& meta) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&](const void* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<const unsigned char*>(p)[i]) * 1099511628211ull;
  };
  mix(name.data(), name.size());
  // Widened to one integer type, so the bytes mixed in contain no padding.
  const uint64_t facts[] = {meta.size, static_cast<uint64_t>(meta.modified.seconds), meta.modified.nanoseconds,
                            meta.file_id};
  mix(facts, sizeof facts);
  return h;
}

}  // namespace

uint64_t index_files_stamp(std::string_view folder) {
  platform::FileSystem& fs = platform::fs();
  std::vector<std::string> names;
  if (!fs.list_dir(folder, [&](std::string_view name) { names.emplace_back(name); })) return 0;
  // A sum: the listing's order does not count.
  uint64_t stamp = names.size();
  for (const std::string& name : names) {
    // A link is described by its own facts, not by those of its target.
    auto meta = fs.metadata(std::string(folder) + "/" + name, platform::Follow::kNo);
    if (!meta) return 0;
    stamp += answer_file_digest(name, *meta);
  }
  // 0 is reserved for failure, so a sum that happens to wrap to 0 is given as 1.
  return stamp == 0 ? 1 : stamp;
}

AnswerKey AnswerKey::of(std::string_view query, const GlobalSearchQueryOptions& options, float threshold) {
  // Comparing the bits makes key equality exact, with no rounding tolerance.
  return AnswerKey{std::string(query),         std::bit_cast<uint32_t>(threshold), options.limit,
                   options.include_files,      options.include_directories,         options.exact_match,
                   options.typo_tolerance};
}

void AnswerCache::serve(const obrinda::reader::SharedSearcher& searcher, uint64_t stamp) {
  // The weak pointer does not keep an old searcher alive. Once that is gone, lock gives null, so a
  // new searcher at the same address is not taken for it.
  if (searcher_.lock() == searcher && stamp_ == stamp) return;
  answers_.clear();
  kept_addresses_ = 0;
  searcher_ = searcher;
  stamp_ = stamp;
}

std::optional<std::vector<obrinda::HitAddress>> AnswerCache::find(const obrinda::reader::SharedSearcher& searcher,
                                                                  uint64_t stamp, const AnswerKey& key) {
  std::lock_guard lock(mutex_);
  // Comes before the zero check, so an unreadable folder also drops what was kept.
  serve(searcher, stamp);
  if (stamp == 0) return std::nullopt;
  auto it = std::find_if(answers_.begin(), answers_.end(), [&](const Kept& k) { return k.key == key; });
  if (it == answers_.end()) return std::nullopt;
  // Moves the node without copying it, and the iterator stays valid for the return below.
  answers_.splice(answers_.begin(), answers_, it);
  return it->hits;
}

void AnswerCache::keep(const obrinda::reader::SharedSearcher& searcher, uint64_t stamp, AnswerKey key,
                       std::vector<obrinda::HitAddress> hits) {
  if (!searcher || stamp == 0 || hits.size() > kMaxKeptHits) return;
  std::lock_guard lock(mutex_);
  // Files changed while the query ran: the answers kept before are dropped at the next find.
  serve(searcher, stamp);
  // Two queries of one key at once: the later answer is the same one.
  std::erase_if(answers_, [&](const Kept& k) {
    if (!(k.key == key)) return false;
    kept_addresses_ -= k.hits.size();
    return true;
  });
  kept_addresses_ += hits.size();
  answers_.push_front(Kept{std::move(key), std::move(hits)});
  // The new answer is never evicted: it has at most 4096 addresses and the limit is 65536. Sixteen
  // such answers fit exactly; a seventeenth makes 69632 and pushes out the last.
  while (answers_.size() > kMaxAnswers || kept_addresses_ > kMaxKeptAddresses) {
    kept_addresses_ -= answers_.back().hits.size();
    answers_.pop_back();
  }
}

void AnswerCache::clear() {
  std::lock_guard lock(mutex_);
  answers_.clear();
  kept_addresses_ = 0;
  searcher_.reset();
  stamp_ = 0;
}

size_t AnswerCache::size() const {
  std::lock_guard lock(mutex_);
  return answers_.size();
}

}  // namespace nolvo::global_search
