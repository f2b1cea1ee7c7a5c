/*
 * Turns key bounds and an optional limit into a run of blocks, then decodes that run key by key.
 * The builder asks the index for the first and last block worth reading and hands the streamer a
 * delta reader over them, along with the ordinal just before the run. Blocks are only a coarse
 * cut, so the streamer still tests keys against the bounds: it skips those before the lower one
 * and ends at the first key past the upper one.
 */
#include "obrinda/sstable/streamer.hpp"

#include <algorithm>

#include "obrinda/sstable/dictionary.hpp"

namespace obrinda::sstable {
namespace {

KeyBound bound(KeyBound::Kind kind, std::span<const std::uint8_t> key) {
  return KeyBound{kind, std::vector<std::uint8_t>(key.begin(), key.end())};
}

// -1, 0 or 1 as a is below, equal to or above b in byte order.
int compare(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  // Where one key is a prefix of the other, the shorter sorts first: "ab" is below "abc".
  if (ia == a.end()) return ib == b.end() ? 0 : -1;
  if (ib == b.end()) return 1;
  return *ia < *ib ? -1 : 1;
}

}  // namespace

SstableStreamerBuilder& SstableStreamerBuilder::key_range_set_lower_inclusive(
    std::span<const std::uint8_t> key) {
  lower_ = bound(KeyBound::Kind::kIncluded, key);
  return *this;
}
SstableStreamerBuilder& SstableStreamerBuilder::key_range_set_lower_exclusive(
    std::span<const std::uint8_t> key) {
  lower_ = bound(KeyBound::Kind::kExcluded, key);
  return *this;
}
SstableStreamerBuilder& SstableStreamerBuilder::key_range_set_upper_inclusive(
    std::span<const std::uint8_t> key) {
  upper_ = bound(KeyBound::Kind::kIncluded, key);
  return *this;
}
SstableStreamerBuilder& SstableStreamerBuilder::key_range_set_upper_exclusive(
    std::span<const std::uint8_t> key) {
  upper_ = bound(KeyBound::Kind::kExcluded, key);
  return *this;
}

common::IoResult<SstableStreamer> SstableStreamerBuilder::sstable_dictionary_open_range_stream()
    const {
  const SstableIndex& index = dictionary_->index();
  // A streamer without a reader; its first advance returns false.
  auto nothing = [&]() { return SstableStreamer(std::nullopt, std::nullopt, lower_, upper_); };

  // First block: the one that may hold the lower bound, or block 0.
  std::uint64_t first_ord = 0;
  SstableBlockAddress first{0, 0, 0};
  std::optional<std::uint64_t> ordinal;
  if (!lower_.is_unbounded()) {
    auto ord = index.sstable_index_find_block_ord(lower_.key);
    if (!ord) return std::unexpected(ord.error());
    if (!*ord) return nothing();
    auto address = index.sstable_index_block_addr(**ord);
    if (!address) return nothing();
    first_ord = **ord;
    first = *address;
    // The streamer adds one before it gives out a key, so it starts one below the block's first
    // ordinal. Nothing lies below 0, so there the ordinal stays absent and the first advance sets
    // it to 0.
    if (first.first_ordinal > 0) ordinal = first.first_ordinal - 1;
  }

  // Last block: the one that may hold the upper bound, and the one the limit reaches.
  std::optional<std::uint64_t> last_ord;
  if (!upper_.is_unbounded()) {
    auto ord = index.sstable_index_find_block_ord(upper_.key);
    if (!ord) return std::unexpected(ord.error());
    // Stays empty if the index finds no block for the upper bound; the run is then not cut at this
    // end.
    last_ord = *ord;
  }
  if (limit_) {
    std::optional<SstableBlockAddress> base = SstableBlockAddress{0, 0, 0};
    // Keys of the first block may lie below the lower bound, so the limit counts from the block
    // after it. If that one starts at ordinal 200, a limit of 50 reads up to the block holding
    // 250. Without a next block the limit has nothing to cut.
    if (!lower_.is_unbounded()) base = index.sstable_index_block_addr(first_ord + 1);
    if (base) {
      // Saturated: a limit near 2^64 means no limit rather than a small wrapped ordinal.
      const std::uint64_t target = base->first_ordinal + *limit_ < base->first_ordinal
                                       ? ~std::uint64_t{0}
                                       : base->first_ordinal + *limit_;
      auto ord = index.sstable_index_block_ord_for_ordinal(target);
      if (!ord) return std::unexpected(ord.error());
      if (index.sstable_index_block_addr(*ord)) {
        // The bound and the limit each name a last block; the earlier one wins.
        last_ord = last_ord ? std::min(*last_ord, *ord) : *ord;
      }
    }
  }

  std::optional<SstableBlockAddress> last;
  if (last_ord) {
    // Happens when the upper bound lies in a block before that of the lower bound.
    if (*last_ord < first_ord) return nothing();
    last = index.sstable_index_block_addr(*last_ord);
  }
  auto reader = dictionary_->delta_reader_for_blocks(first, last);
  if (!reader) return std::unexpected(reader.error());
  return SstableStreamer(std::move(*reader), ordinal, lower_, upper_);
}

bool SstableStreamer::passes_lower() const {
  switch (lower_.kind) {
    case KeyBound::Kind::kUnbounded: return true;
    case KeyBound::Kind::kIncluded: return compare(lower_.key, key_) <= 0;
    case KeyBound::Kind::kExcluded: return compare(lower_.key, key_) < 0;
  }
  return true;
}

bool SstableStreamer::within_upper() const {
  switch (upper_.kind) {
    case KeyBound::Kind::kUnbounded: return true;
    case KeyBound::Kind::kIncluded: return compare(key_, upper_.key) <= 0;
    case KeyBound::Kind::kExcluded: return compare(key_, upper_.key) < 0;
  }
  return true;
}

common::IoResult<bool> SstableStreamer::sstable_streamer_advance() {
  if (done_ || !reader_) return false;
  while (true) {
    auto read = reader_->sstable_read_key_delta();
    if (!read || !*read) {
      done_ = true;
      // Passes on either the error or the plain false at the end of the blocks.
      return read;
    }
    // Skipped keys count too, or the ordinals after the lower bound would be too low.
    ordinal_ = ordinal_ ? *ordinal_ + 1 : 0;
    // With "abc" as the last key, keep 2 and suffix "x" give "abx". Skipped keys need this as
    // well, since the next delta builds on them.
    key_.resize(reader_->keep());
    const auto suffix = reader_->suffix();
    key_.insert(key_.end(), suffix.begin(), suffix.end());
    if (!lower_.is_unbounded()) {
      if (!passes_lower()) continue;
      // Keys only increase, so once one has passed, the later ones need no check.
      lower_ = KeyBound{};
    }
    if (!within_upper()) {
      done_ = true;
      return false;
    }
    return true;
  }
}

}  // namespace obrinda::sstable
