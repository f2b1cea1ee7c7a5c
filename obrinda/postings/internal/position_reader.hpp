#pragma once
// PositionReader: reads a term's position deltas (bit-packed blocks of 128, then a VInt tail)
// at any offset of the term's delta stream; forward reads are cheap, a read before the current
// anchor starts again from the beginning.

#include <cstdint>
#include <span>

#include "obrinda/common/io_error.hpp"
#include "obrinda/common/owned_bytes.hpp"
#include "obrinda/postings/internal/block_packer.hpp"

namespace obrinda::postings {

class PositionReader {
 public:
  // Checks the block widths and that every block lies inside the bytes.
  static common::IoResult<PositionReader> open(common::OwnedBytes record);

  // Writes the deltas offset .. offset + out.size() of the stream to `out`. Deltas past the
  // stream's end read as 0.
  void read(std::uint64_t offset, std::span<std::uint32_t> out);
  // Number of deltas in the stream.
  std::uint64_t num_deltas() const { return num_deltas_; }

 private:
  PositionReader() = default;
  void load_block(std::size_t relative);
  void drop_blocks(std::uint64_t count);

  static constexpr std::uint64_t kNoBlock = 9'223'372'036'854'775'807ull;

  common::OwnedBytes widths_;
  common::OwnedBytes data_;
  common::OwnedBytes original_widths_;
  common::OwnedBytes original_data_;
  std::uint32_t block_[kBlockLen];
  std::uint64_t block_offset_ = kNoBlock;
  std::uint64_t anchor_ = 0;
  std::uint64_t num_deltas_ = 0;
};

}  // namespace obrinda::postings
