#pragma once
// SstableDeltaWriter: the open block of a table being written, and the table's output. Keys
// go in as key-delta entries; values go to the value writer; closing a block writes it (raw, or
// as one Zstandard frame when its content exceeds 2048 bytes and compresses smaller).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "obrinda/common/writer.hpp"
#include "obrinda/sstable/internal/buffered_writer.hpp"
#include "obrinda/sstable/internal/value.hpp"

struct ZSTD_CCtx_s;

namespace obrinda::sstable {

inline constexpr std::size_t kBlockThreshold = 4000;      // key-delta bytes that close a block
inline constexpr std::size_t kMaxRawBlockContent = 2048;  // larger content is compressed
inline constexpr int kBlockCompressionLevel = 3;
inline constexpr std::size_t kOutputBufferSize = 8192;

class SstableDeltaWriter {
 public:
  // Requires: `output` and `values` outlive the delta writer.
  SstableDeltaWriter(common::Writer& output, SstableValueWriter& values);
  ~SstableDeltaWriter();
  SstableDeltaWriter(const SstableDeltaWriter&) = delete;
  SstableDeltaWriter& operator=(const SstableDeltaWriter&) = delete;

  // Appends one key-delta entry: keep shared bytes with the previous key, then `suffix`.
  void sstable_write_key_delta(std::size_t keep, std::span<const std::uint8_t> suffix);

  // Whether the open block's key deltas have passed the block threshold.
  bool block_is_full() const { return block_.size() > kBlockThreshold; }

  // Writes the open block; gives its byte range [start, end), or nothing when the block holds
  // no key. A compression failure is an I/O error of kind other with Zstandard's error name.
  common::IoResult<std::optional<ByteRange>> sstable_flush_block();

  // Bytes of the table written so far (the start of the next block).
  std::uint64_t written_bytes() const { return counter_.written_bytes(); }
  // The table's output, counted.
  common::CountingWriter& output() { return counter_; }

 private:
  common::IoResult<void> write_block(std::uint8_t flag, std::span<const std::uint8_t> payload,
                                     std::span<const std::uint8_t> more);

  std::vector<std::uint8_t> block_;  // key deltas of the open block; compression target
  BufferedWriter buffered_;
  common::CountingWriter counter_;
  SstableValueWriter& values_;
  std::vector<std::uint8_t> scratch_;  // value section, then the whole content
  ZSTD_CCtx_s* cctx_ = nullptr;        // created at the first compressed block
};

}  // namespace obrinda::sstable
