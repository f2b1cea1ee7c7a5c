/*
 * Builds one block at a time in memory and writes it out framed. Key entries gather in block_
 * while the matching values gather in the value writer; closing the block puts the value section
 * in front of the key deltas, picks the raw or the compressed form and empties both sides for the
 * next block. Output runs through the counter into the buffer, so byte positions include what is
 * still buffered.
 */
#include "obrinda/sstable/internal/delta_writer.hpp"

#include <zstd.h>
#include <zstd_errors.h>

#include "obrinda/sstable/internal/varint.hpp"

namespace obrinda::sstable {

SstableDeltaWriter::SstableDeltaWriter(common::Writer& output, SstableValueWriter& values)
    : buffered_(output, kOutputBufferSize), counter_(buffered_), values_(values) {
  block_.reserve(8000);
}

SstableDeltaWriter::~SstableDeltaWriter() { ZSTD_freeCCtx(cctx_); }

void SstableDeltaWriter::sstable_write_key_delta(std::size_t keep,
                                                 std::span<const std::uint8_t> suffix) {
  const std::size_t add = suffix.size();
  // Small counts share one byte: keep 3 and add 2 give 0x23. Only keep 1 with add 0 would give the
  // marker 0x01, and strictly ascending keys add at least one byte.
  if (keep <= 15 && add <= 15) {
    block_.push_back(static_cast<std::uint8_t>(keep | (add << 4)));
  } else {
    block_.push_back(0x01);
    sstable_write_varint(keep, block_);
    sstable_write_varint(add, block_);
  }
  block_.insert(block_.end(), suffix.begin(), suffix.end());
}

common::IoResult<void> SstableDeltaWriter::write_block(std::uint8_t flag,
                                                       std::span<const std::uint8_t> payload,
                                                       std::span<const std::uint8_t> more) {
  // The length counts the flag byte as well: 100 payload and 50 more bytes give 151, stored low
  // byte first.
  const std::uint32_t length = static_cast<std::uint32_t>(payload.size() + more.size() + 1);
  std::uint8_t header[5];
  for (int i = 0; i < 4; ++i) header[i] = static_cast<std::uint8_t>(length >> (8 * i));
  header[4] = flag;
  if (auto written = counter_.write_all(header); !written) return written;
  if (auto written = counter_.write_all(payload); !written) return written;
  return counter_.write_all(more);
}

common::IoResult<std::optional<ByteRange>> SstableDeltaWriter::sstable_flush_block() {
  if (block_.empty()) return std::nullopt;
  const std::uint64_t start = counter_.written_bytes();
  scratch_.clear();
  values_.serialize_block(scratch_);
  values_.clear();
  const std::size_t content = scratch_.size() + block_.size();

  common::IoResult<void> written;
  if (content <= kMaxRawBlockContent) {
    written = write_block(0, scratch_, block_);
  } else {
    // With the whole content copied to scratch_, block_ is free to serve as the compression
    // target.
    scratch_.insert(scratch_.end(), block_.begin(), block_.end());
    block_.clear();
    block_.resize(ZSTD_compressBound(content));
    if (cctx_ == nullptr) cctx_ = ZSTD_createCCtx();
    // A missing context becomes a Zstandard error code, so one check covers both failures.
    const std::size_t compressed =
        cctx_ == nullptr ? static_cast<std::size_t>(-ZSTD_error_memory_allocation)
                         : ZSTD_compressCCtx(cctx_, block_.data(), block_.size(), scratch_.data(),
                                             content, kBlockCompressionLevel);
    if (ZSTD_isError(compressed)) {
      block_.clear();
      scratch_.clear();
      return common::io_fail(common::IoErrorKind::kOther, ZSTD_getErrorName(compressed));
    }
    if (compressed >= content) {
      written = write_block(0, scratch_, {});
    } else {
      written = write_block(1, std::span(block_).first(compressed), {});
    }
  }
  block_.clear();
  scratch_.clear();
  if (!written) return std::unexpected(written.error());
  return ByteRange{start, counter_.written_bytes()};
}

}  // namespace obrinda::sstable
