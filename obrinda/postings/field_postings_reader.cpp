/*
 * Turns a term's dictionary entry into cursors over its postings: the entry's byte ranges cut the
 * postings and positions sections, and the block and position readers decode what was cut. open()
 * takes the token count off the front first, so postings ranges count from the byte after it. A
 * lookup by key passes through the dictionary, then read_postings_from_terminfo fetches the bytes
 * and read_postings_from_bytes builds the cursor. A caller opening several terms can prefetch the
 * bytes of each and enter at that last step.
 */
#include "obrinda/postings/field_postings_reader.hpp"

#include <algorithm>

namespace obrinda::postings {

common::IoResult<FieldPostingsReader> FieldPostingsReader::open(
    std::shared_ptr<const termdict::TermDictionary> dictionary, const common::FileSlice& postings,
    common::FileSlice positions, schema::IndexRecordOption record_option) {
  if (common::file_slice_len(postings) < 8) {
    return common::io_fail(common::IoErrorKind::kUnexpectedEof, "failed to fill whole buffer");
  }
  auto split = common::split_file_slice(postings, 8);
  if (!split) return std::unexpected(split.error());
  auto count = common::read_file_slice_bytes(split->first);
  if (!count) return std::unexpected(count.error());
  FieldPostingsReader reader;
  // Little-endian: bytes 2C 01 followed by six zeros give 0x2C + (1 << 8) = 300. Each byte is
  // widened to 64 bits before its shift, and the |= builds on the member's initial 0.
  for (int i = 0; i < 8; ++i) reader.total_num_tokens_ |= std::uint64_t{(*count)[i]} << (8 * i);
  reader.dictionary_ = std::move(dictionary);
  reader.postings_ = std::move(split->second);
  reader.positions_ = std::move(positions);
  reader.record_option_ = record_option;
  return reader;
}

FieldPostingsReader FieldPostingsReader::empty(schema::IndexRecordOption record_option) {
  FieldPostingsReader reader;
  reader.dictionary_ = termdict::TermDictionary::empty();
  reader.record_option_ = record_option;
  return reader;
}

common::IoResult<BlockSegmentPostings> FieldPostingsReader::read_block_postings_from_terminfo(
    const termdict::TermInfo& info, schema::IndexRecordOption requested, bool defer_first_block) const {
  auto bytes = common::file_slice_read_range(postings_, info.postings_start, info.postings_end);
  if (!bytes) return std::unexpected(bytes.error());
  return BlockSegmentPostings::open(info.doc_freq, std::move(*bytes), record_option_, requested, defer_first_block);
}

common::IoResult<common::OwnedBytes> FieldPostingsReader::prefetch_postings(const termdict::TermInfo& info) const {
  auto bytes = common::file_slice_read_range(postings_, info.postings_start, info.postings_end);
  if (!bytes) return bytes;
  // The skip data and first block lead, the VInt tail ends the bytes: opening reads both.
  constexpr std::size_t kLine = 64;
  const std::uint8_t* const p = bytes->data();
  const std::size_t n = bytes->size();
  for (std::size_t at = 0; at < std::min<std::size_t>(n, 3 * kLine); at += kLine) __builtin_prefetch(p + at);
  // Counts back from the last byte, as p + n is already outside. With n = 100 the two loops touch
  // offsets 0 and 64, then 99 and 35; with n = 0 neither runs.
  for (std::size_t back = 1; back <= std::min<std::size_t>(n, 2 * kLine); back += kLine) __builtin_prefetch(p + n - back);
  return bytes;
}

common::IoResult<SegmentPostings> FieldPostingsReader::read_postings_from_terminfo(
    const termdict::TermInfo& info, schema::IndexRecordOption requested, bool defer_first_block) const {
  auto bytes = common::file_slice_read_range(postings_, info.postings_start, info.postings_end);
  if (!bytes) return std::unexpected(bytes.error());
  return read_postings_from_bytes(info, std::move(*bytes), requested, defer_first_block);
}

common::IoResult<SegmentPostings> FieldPostingsReader::read_postings_from_bytes(
    const termdict::TermInfo& info, common::OwnedBytes bytes, schema::IndexRecordOption requested,
    bool defer_first_block) const {
  // Taking the minimum relies on the options ascending with what they keep. Positions asked of a
  // kBasic field thus open as kBasic, and the positions section is not read. The written option is
  // still passed on unlowered, beside the lowered one.
  const auto option = std::min(requested, record_option_);
  auto block = BlockSegmentPostings::open(info.doc_freq, std::move(bytes), record_option_, option, defer_first_block);
  if (!block) return std::unexpected(block.error());
  std::optional<PositionReader> positions;
  if (option == schema::IndexRecordOption::kWithFreqsAndPositions) {
    auto position_bytes = common::file_slice_read_range(positions_, info.positions_start, info.positions_end);
    if (!position_bytes) return std::unexpected(position_bytes.error());
    auto reader = PositionReader::open(std::move(*position_bytes));
    if (!reader) return std::unexpected(reader.error());
    positions.emplace(std::move(*reader));
  }
  return SegmentPostings(std::move(*block), std::move(positions));
}

common::IoResult<std::optional<SegmentPostings>> FieldPostingsReader::read_postings(
    std::span<const std::uint8_t> key, schema::IndexRecordOption requested) const {
  auto info = dictionary_->get(key);
  if (!info) return std::unexpected(info.error());
  // An unknown term is a success holding an empty optional; the error side is left to failed
  // reads.
  if (!*info) return std::optional<SegmentPostings>();
  auto postings = read_postings_from_terminfo(**info, requested);
  if (!postings) return std::unexpected(postings.error());
  return std::optional<SegmentPostings>(std::move(*postings));
}

}  // namespace obrinda::postings
