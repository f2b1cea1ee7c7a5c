/*
 * Reads a table's blocks in sequence, unpacks them and walks the prefix-compressed keys inside.
 * SstableBlockReader strips the length and flag and fills a buffer with the content.
 * SstableDeltaReader takes the values from the front of that buffer, then reads one key delta per
 * call, moving the shared read offset forward. sstable_block_find_key compares a target with those
 * deltas without rebuilding any key. A suffix is a view into the current block, so it has to be
 * used before the next read.
 */
#include "obrinda/sstable/internal/block_reader.hpp"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <memory>

#include "obrinda/sstable/internal/varint.hpp"

namespace obrinda::sstable {
namespace {

// Lets unique_ptr free the context on every return path of decompress().
struct DCtxDeleter {
  void operator()(ZSTD_DCtx* ctx) const { ZSTD_freeDCtx(ctx); }
};

std::unexpected<common::IoError> zstd_failure(ZSTD_ErrorCode code) {
  return common::io_fail(common::IoErrorKind::kOther, ZSTD_getErrorString(code));
}

}  // namespace

common::IoResult<bool> SstableBlockReader::sstable_read_block() {
  // Cleared first, so at the end of the input the reader shows an empty block, not the previous
  // one.
  block_.clear();
  offset_ = 0;
  if (source_.empty()) return false;
  if (source_.size() < 4) {
    return common::io_fail(common::IoErrorKind::kUnexpectedEof, "failed to read block_len");
  }
  std::uint32_t length = 0;
  for (int i = 0; i < 4; ++i) length |= std::uint32_t{source_[i]} << (8 * i);
  if (length < 2) {
    source_ = common::owned_bytes_empty();  // the end marker ends the blocks for good
    return false;
  }
  // The length counts the flag byte and the payload but not its own 4 bytes. The subtraction
  // cannot wrap, as at least 4 bytes are present.
  if (source_.size() - 4 < length) {
    return common::io_fail(common::IoErrorKind::kUnexpectedEof, "failed to read block content");
  }
  const std::uint8_t flag = source_[4];
  const std::span<const std::uint8_t> payload = source_.span().subspan(5, length - 1);
  if (flag == 1) {
    // Returns before the source advances, so a block that fails to decompress is not skipped.
    if (auto done = decompress(payload); !done) return std::unexpected(done.error());
  } else {
    block_.assign(payload.begin(), payload.end());
  }
  (void)source_.advance(std::size_t{4} + length);  // checked against the size above
  return true;
}

common::IoResult<void> SstableBlockReader::decompress(std::span<const std::uint8_t> frame) {
  std::size_t limit = kUndeclaredBlockSizeLimit;
  const unsigned long long declared = ZSTD_getFrameContentSize(frame.data(), frame.size());
  if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != ZSTD_CONTENTSIZE_ERROR) {
    // Capping at SIZE_MAX - 1 keeps limit + 1 from wrapping to 0.
    limit = static_cast<std::size_t>(std::min<unsigned long long>(declared, SIZE_MAX - 1));
  }

  std::unique_ptr<ZSTD_DCtx, DCtxDeleter> ctx(ZSTD_createDCtx());
  if (!ctx) return zstd_failure(ZSTD_error_memory_allocation);
  // The declared size is only a claim: the buffer grows with the output, up to one byte past
  // the limit, so that content longer than declared shows without zstd stalling at the limit.
  const std::size_t capacity = limit + 1;
  block_.resize(std::min<std::size_t>(capacity, 64 * 1024));
  ZSTD_inBuffer in{frame.data(), frame.size(), 0};
  std::size_t produced = 0;
  while (true) {
    if (produced == block_.size()) {
      // Doubles up to the cap. With the 1 MiB limit the sizes run from 65536 to 1048576 and then
      // 1048577, where the one extra byte reveals content that is too long.
      block_.resize(std::min(capacity, std::max<std::size_t>(block_.size() * 2, 1)));
    }
    // Built anew on each pass, because the resize may have moved the buffer.
    ZSTD_outBuffer out{block_.data(), block_.size(), produced};
    const std::size_t before_in = in.pos;
    const std::size_t pending = ZSTD_decompressStream(ctx.get(), &out, &in);
    if (ZSTD_isError(pending)) {
      return common::io_fail(common::IoErrorKind::kOther, ZSTD_getErrorName(pending));
    }
    // There is always free output space at this point, so a call that neither reads nor writes is
    // waiting for input that does not exist.
    const bool progressed = out.pos != produced || in.pos != before_in;
    produced = out.pos;
    if (produced > limit) return zstd_failure(ZSTD_error_dstSize_tooSmall);
    // A frame can end before the input does; the loop then goes on with the next frame, and its
    // output counts against the same limit.
    if (pending == 0 && in.pos == in.size) break;
    // The input ended in the middle of a frame.
    if (!progressed) return zstd_failure(ZSTD_error_srcSize_wrong);
  }
  block_.resize(produced);
  return {};
}

common::IoResult<bool> SstableDeltaReader::next_block() {
  auto loaded = reader_.sstable_read_block();
  if (!loaded || !*loaded) return loaded;
  const std::span<const std::uint8_t> content = reader_.block();
  common::IoResult<std::size_t> used = 0;
  switch (kind_) {
    case SstableValueKind::kVoid: break;
    case SstableValueKind::kRange: used = sstable_read_range_values(content, ranges_); break;
    case SstableValueKind::kBlockAddr:
      used = sstable_read_block_addr_values(content, addresses_);
      break;
  }
  if (!used) return std::unexpected(used.error());
  // Keys start right behind the value section; without values they start at offset 0.
  reader_.set_offset(*used);
  key_position_ = 0;
  // No key precedes the first one in a block, so its delta may only keep 0 bytes.
  key_len_ = 0;
  return true;
}

common::IoResult<bool> SstableDeltaReader::sstable_read_key_delta() {
  if (done_) return false;
  // The lambda gives all the exits below a single place where done_ is set.
  auto result = [&]() -> common::IoResult<bool> {
    if (reader_.at_block_end()) {
      auto loaded = next_block();
      if (!loaded || !*loaded) return loaded;
      // A block with a value section and no key.
      if (reader_.at_block_end()) return false;
    } else {
      ++key_position_;
    }
    const std::span<const std::uint8_t> block = reader_.block();
    std::size_t offset = reader_.offset();
    const std::uint8_t header = block[offset++];
    // The low half of the header is the kept length and the high half the added one: 0x53 keeps 3
    // bytes and adds 5.
    std::uint64_t keep = header & 0x0F;
    std::uint64_t add = header >> 4;
    // This value announces two varints, so a key that keeps 1 byte and adds none cannot use the
    // short form.
    if (header == 0x01) {
      auto long_keep = sstable_read_varint(block, &offset);
      if (!long_keep) return std::unexpected(long_keep.error());
      auto long_add = sstable_read_varint(block, &offset);
      if (!long_add) return std::unexpected(long_add.error());
      keep = *long_keep;
      add = *long_add;
    }
    if (keep > key_len_) return common::invalid_data("key delta keeps more than the key");
    // Comparing with the remaining bytes avoids the overflow that offset + add could cause for a
    // huge varint.
    if (add > block.size() - offset) return common::invalid_data("key suffix past the block");
    switch (kind_) {
      case SstableValueKind::kVoid: break;
      case SstableValueKind::kRange:
        if (key_position_ >= ranges_.size()) return common::invalid_data("key without a value");
        break;
      case SstableValueKind::kBlockAddr:
        if (key_position_ >= addresses_.size()) {
          return common::invalid_data("key without a value");
        }
        break;
    }
    // The delta's fields change only once all checks have passed.
    keep_ = static_cast<std::size_t>(keep);
    suffix_start_ = offset;
    suffix_end_ = offset + static_cast<std::size_t>(add);
    key_len_ = keep_ + static_cast<std::size_t>(add);
    reader_.set_offset(suffix_end_);
    return true;
  }();
  // Both the end and an error are final: an error is reported once, and later calls return false.
  if (!result || !*result) done_ = true;
  return result;
}

common::IoResult<FindKeyResult> sstable_block_find_key(std::span<const std::uint8_t> target,
                                                       SstableDeltaReader& reader) {
  // Number of leading target bytes that the previous key, known to be smaller, shares with the
  // target. Requires ascending keys, deltas that keep the full shared prefix, and a reader
  // standing before a block's first key.
  std::size_t matched = 0;
  std::uint64_t count = 0;
  while (true) {
    auto read = reader.sstable_read_key_delta();
    if (!read) return std::unexpected(read.error());
    if (!*read) return FindKeyResult{false, count};
    const std::size_t keep = reader.keep();
    // The key repeats the byte that made the previous key smaller, so it is smaller too. Seeking
    // "ac" in "abc", "abd", "b": "abc" leaves matched at 1, "abd" keeps 2 and is skipped, and "b"
    // keeps 0 and ends the search with count 2.
    if (keep > matched) {
      ++count;
      continue;
    }
    // The key departs from its predecessor inside the part equal to the target. In ascending order
    // it can only be greater there, so the target is absent.
    if (keep < matched) return FindKeyResult{false, count};
    const std::span<const std::uint8_t> suffix = reader.suffix();
    const std::span<const std::uint8_t> rest = target.subspan(matched);
    const std::size_t common_len = std::min(suffix.size(), rest.size());
    std::size_t i = 0;
    while (i < common_len && suffix[i] == rest[i]) ++i;
    if (i < common_len) {
      if (suffix[i] > rest[i]) return FindKeyResult{false, count};
      matched += i;
      ++count;
      continue;
    }
    // The key is a proper prefix of the target and therefore smaller.
    if (suffix.size() < rest.size()) {
      matched += suffix.size();
      ++count;
      continue;
    }
    if (suffix.size() == rest.size()) return FindKeyResult{true, count};
    // Here the target is a proper prefix of the key, so this key and all later ones are greater.
    return FindKeyResult{false, count};
  }
}

}  // namespace obrinda::sstable
