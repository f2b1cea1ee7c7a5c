#pragma once
// OptionalIndex: the set of rows of a column that have a value, stored in blocks of 65,536
// rows. A row's rank is the number of rows with a value below it (the row's value position);
// select turns a rank back into its row.
//
// Stored form (little-endian): VInt row count; the data of every non-empty block in ascending
// block number (sparse: n u16 positions when n < 5,120; dense: 1,024 entries of a u64 bit set
// and a u16 rank, 10,240 bytes); one u32 meta per non-empty block (block number in the low 16
// bits, n - 1 in the high 16); the u16 number of metas.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "obrinda/columnar/column_index/internal/row_source.hpp"
#include "obrinda/common/io_error.hpp"
#include "obrinda/common/owned_bytes.hpp"
#include "obrinda/common/writer.hpp"

namespace obrinda::columnar {

inline constexpr std::uint32_t kRowsPerBlock = 65536;
// A block with at least this many rows with a value is stored dense.
inline constexpr std::uint32_t kDenseBlockMinValues = 5120;
inline constexpr std::uint32_t kDenseEntries = 1024;
inline constexpr std::uint32_t kDenseEntryBytes = 10;
inline constexpr std::uint32_t kDenseBlockBytes = kDenseEntries * kDenseEntryBytes;

// One entry per block number 0 .. ceil(num_rows / 65,536) - 1; blocks without values are
// sparse with 0 values.
struct OptionalBlockMeta {
  bool dense = false;
  std::uint16_t num_vals = 0;     // sparse blocks only
  std::uint32_t rank_start = 0;   // rows with a value in all earlier blocks
  std::uint32_t data_offset = 0;  // of the block's data in the block data
};

class OptionalIndex {
 public:
  // Reads the stored form (after the column index kind byte). Only the metas are read; every
  // block's data is checked to lie inside the bytes. Corrupt bytes are invalid data.
  static common::IoResult<OptionalIndex> open(const common::OwnedBytes& bytes);

  std::uint32_t num_rows() const { return num_rows_; }
  std::uint32_t num_non_nulls() const { return num_non_nulls_; }

  // Rows with a value below `row`; num_non_nulls() for every row at or past num_rows().
  std::uint32_t rank(std::uint32_t row) const;
  // The row's rank when the row has a value.
  std::optional<std::uint32_t> rank_if_exists(std::uint32_t row) const;
  bool contains(std::uint32_t row) const { return rank_if_exists(row).has_value(); }

  // Select over non-decreasing ranks; keeps its block and dense entry between calls.
  // Requires: the index outlives the cursor.
  class SelectCursor {
   public:
    explicit SelectCursor(const OptionalIndex& index) : index_(index) {}
    // The row of rank `rank`. Requires: rank < num_non_nulls(), ranks non-decreasing. Damaged
    // data gives some row below num_rows(), never a read outside the bytes.
    std::uint32_t select(std::uint32_t rank);

   private:
    void load_block(std::uint32_t rank);

    const OptionalIndex& index_;
    std::uint32_t block_ = 0;
    std::uint32_t first_row_ = 0;
    std::uint32_t rank_start_ = 0;
    std::uint32_t next_block_rank_ = 0;  // 0 until a block is loaded
    std::uint32_t entry_hint_ = 0;
  };
  SelectCursor select_cursor() const { return SelectCursor(*this); }
  // Replaces each rank by its row, in place. Requires: ranks non-decreasing, below
  // num_non_nulls().
  void select_batch(std::span<std::uint32_t> ranks) const;

  const std::vector<OptionalBlockMeta>& block_metas() const { return *metas_; }

 private:
  OptionalIndex(common::OwnedBytes block_data, std::shared_ptr<const std::vector<OptionalBlockMeta>> metas,
                std::uint32_t num_rows, std::uint32_t num_non_nulls)
      : block_data_(std::move(block_data)),
        metas_(std::move(metas)),
        num_rows_(num_rows),
        num_non_nulls_(num_non_nulls) {}

  const std::uint8_t* block(const OptionalBlockMeta& meta) const {
    return block_data_.data() + meta.data_offset;
  }

  common::OwnedBytes block_data_;
  std::shared_ptr<const std::vector<OptionalBlockMeta>> metas_;
  std::uint32_t num_rows_;
  std::uint32_t num_non_nulls_;
};

// Writes the stored form of `rows` (strictly ascending, below num_rows) to `out`. A set of rows
// touching all 65,536 blocks cannot be counted in the u16 and is refused (invalid input) before
// the last block is written. Write errors are returned; what was written stays written.
common::IoResult<void> optional_index_serialize(const RowIdSource& rows, std::uint32_t num_rows,
                                                common::Writer& out);

}  // namespace obrinda::columnar
