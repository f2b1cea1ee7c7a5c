// Opens arbitrary bytes as one term's postings and positions, with every written and requested
// option: an error, or cursors that walk, seek and read positions to the end without reading
// outside the bytes.

#include "obrinda-common/fuzz/fuzz_support.hpp"
#include "obrinda/src/postings/internal/segment_postings.hpp"

using namespace obrinda;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  const auto written = static_cast<schema::IndexRecordOption>(in.byte() % 3);
  const auto requested = static_cast<schema::IndexRecordOption>(in.byte() % 3);
  const std::uint32_t doc_freq = static_cast<std::uint32_t>(in.offset(600));
  // Taken before remaining() is read: the operands of % are unsequenced.
  const std::uint64_t split_at = in.offset(in.remaining());
  const std::size_t split = static_cast<std::size_t>(split_at % (in.remaining() + 1));
  auto postings_bytes = common::OwnedBytes::copy_of({in.data(), split});
  auto positions_bytes = common::OwnedBytes::copy_of({in.data() + split, in.remaining() - split});

  auto block = postings::BlockSegmentPostings::open(doc_freq, postings_bytes, written, requested);
  if (!block) return 0;
  std::optional<postings::PositionReader> positions;
  if (auto reader = postings::PositionReader::open(positions_bytes)) positions.emplace(std::move(*reader));
  postings::SegmentPostings cursor(std::move(*block), std::move(positions));
  std::vector<std::uint32_t> out;
  std::uint32_t steps = 0;
  while (cursor.doc() != kEndDoc && steps++ < 2000) {
    out.clear();
    cursor.positions_with_offset(1, out);
    if (steps % 7 == 0) {
      cursor.seek(cursor.doc() + 100);
    } else {
      cursor.advance();
    }
  }
  return 0;
}
