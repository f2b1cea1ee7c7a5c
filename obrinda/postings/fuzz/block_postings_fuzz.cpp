// Opens arbitrary bytes as one term's postings and positions, with every written and requested
// option: an error, or cursors that walk, seek and read positions to the end without reading
// outside the bytes. Every document answered lies below END_DOC, walks ascend and a seek never
// answers a document below its target (intersections would retry it for ever).

#include <cstdlib>

#include "obrinda/common/fuzz/fuzz_support.hpp"
#include "obrinda/postings/internal/block_packer.hpp"
#include "obrinda/postings/segment_postings.hpp"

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
  // Seek strides from the first byte: small ones stay in a block, large ones cross skip entries.
  const std::uint32_t stride = 1 + (size > 0 ? data[0] : 0u) * 37u;
  std::vector<std::uint32_t> out;
  std::uint32_t steps = 0;
  while (cursor.doc() != kEndDoc && steps++ < 2000) {
    const std::uint32_t before = cursor.doc();
    if (before > kEndDoc) std::abort();
    out.clear();
    cursor.positions_with_offset(1, out);
    if (steps % 7 == 0 || steps % 5 == 0) {
      const std::uint32_t target = before + (steps % 7 == 0 ? 100 : stride);
      const std::uint32_t reached = cursor.seek(target);
      if (reached < target || reached > kEndDoc) std::abort();
    } else if (cursor.advance() <= before) {
      std::abort();
    }
  }
  return 0;
}

// 300 documents 0, 2, ..., 598 without frequencies: two strict-delta blocks with their skip
// entries and a VInt tail of 44, so mutations reach the skip data and block widths.
std::vector<std::vector<std::uint8_t>> FuzzSeeds() {
  std::vector<std::uint8_t> input = {0, 0, 5, 44, 1, 0, 0, 0, 0, 0, 0, 1};  // Basic, doc_freq 300, all postings
  std::vector<std::uint8_t> skip;
  std::vector<std::uint8_t> blocks;
  std::uint32_t previous = 0;
  for (std::uint32_t b = 0; b < 2; ++b) {
    std::uint32_t docs[postings::kBlockLen];
    for (std::uint32_t i = 0; i < postings::kBlockLen; ++i) docs[i] = 2 * (b * 128 + i);
    const std::uint32_t bits = postings::block_num_bits_strictly_sorted(docs, previous, b > 0);
    std::uint8_t packed[16 * 32];
    const std::size_t len = postings::pack_block_strictly_sorted(docs, previous, b > 0, bits, packed);
    blocks.insert(blocks.end(), packed, packed + len);
    previous = docs[postings::kBlockLen - 1];
    for (int k = 0; k < 4; ++k) skip.push_back(static_cast<std::uint8_t>(previous >> (8 * k)));
    skip.push_back(static_cast<std::uint8_t>(bits | 0x40));
  }
  input.push_back(static_cast<std::uint8_t>(0x80 | skip.size()));
  input.insert(input.end(), skip.begin(), skip.end());
  input.insert(input.end(), blocks.begin(), blocks.end());
  input.insert(input.end(), 44, 0x82);  // each a delta of 2, the high bit ending the VInt
  return {input};
}
