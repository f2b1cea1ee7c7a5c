// Optional column index: arbitrary bytes opened and probed (no read outside the bytes, ranks
// and rows stay in range), and row sets made from the input written, opened and compared with
// a sorted list of the rows.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "obrinda/columnar/column_index/internal/optional_index.hpp"
#include "obrinda/common/fuzz/fuzz_support.hpp"
#include "obrinda/common/owned_bytes.hpp"
#include "obrinda/common/writer.hpp"

namespace {

using obrinda::columnar::OptionalIndex;
using obrinda::fuzz::FuzzInput;

// Checks that rank, rank_if_exists and select_batch agree with the index's own counts, as the true
// row set is unknown for arbitrary bytes.
void probe(const OptionalIndex& index, FuzzInput& in) {
  const std::uint32_t n = index.num_non_nulls();
  FUZZ_CHECK(n <= index.num_rows());
  // Rank counts the present rows below its argument, so one past the last row must count them all.
  FUZZ_CHECK(index.rank(index.num_rows()) == n);
  for (int i = 0; i < 64 && !in.empty(); ++i) {
    const auto row = static_cast<std::uint32_t>(in.offset(index.num_rows()));
    FUZZ_CHECK(index.rank(row) <= n);
    // A present row is not counted in its own rank, so this bound is strict, while a plain rank
    // can equal n.
    if (auto rank = index.rank_if_exists(row)) FUZZ_CHECK(*rank < n);
  }
  // With no present row there is no valid rank, and the modulo below would divide by zero.
  if (n == 0) return;
  std::vector<std::uint32_t> ranks;
  for (int i = 0; i < 64 && !in.empty(); ++i) ranks.push_back(static_cast<std::uint32_t>(in.u64() % n));
  // The batch gets its ranks in ascending order, duplicates included, and overwrites them with
  // rows.
  std::sort(ranks.begin(), ranks.end());
  index.select_batch(ranks);
  for (std::uint32_t row : ranks) FUZZ_CHECK(row < index.num_rows());
}

// Rows from the input: a row count, then gaps; runs of consecutive rows make dense blocks.
void write_and_check(FuzzInput& in) {
  // Gives 1 to 300000 rows, so the set is never built over zero rows.
  const std::uint32_t num_rows = 1 + static_cast<std::uint32_t>(in.u64() % 300000);
  std::vector<std::uint32_t> rows;
  std::uint64_t row = in.byte();
  while (!in.empty() && row < num_rows) {
    const std::uint8_t step = in.byte();
    // With the top bit set, a step is a run of 1 + 64 times its low seven bits, and the next byte
    // is the gap after it: 0x85 gives 321 rows. Otherwise it is one row and a gap of 37 times the
    // step. Row only grows, so the list stays sorted without duplicates.
    const std::uint32_t run = step & 0x80 ? 1 + (step & 0x7F) * 64 : 1;
    for (std::uint32_t i = 0; i < run && row < num_rows; ++i) rows.push_back(static_cast<std::uint32_t>(row++));
    row += step & 0x80 ? in.byte() : std::uint64_t{step} * 37;
  }
  obrinda::common::VecWriter out;
  FUZZ_CHECK(obrinda::columnar::optional_index_serialize(obrinda::columnar::SpanRowIdSource(rows), num_rows, out));
  auto index = OptionalIndex::open(obrinda::common::OwnedBytes(out.take()));
  FUZZ_CHECK(index.has_value());
  FUZZ_CHECK(index->num_non_nulls() == rows.size());
  // The stride grows with the row (0, 1, 2, 3, 5, 7, 10, 14), which tests low rows densely and
  // keeps the number of probes small for 300000 rows.
  for (std::uint32_t probe_row = 0; probe_row <= num_rows; probe_row += 1 + probe_row / 3) {
    // The position in the sorted list is the expected rank. For rows {3, 5, 64}, probe 5 gives 1
    // and is present, while probe 6 gives 2 and is absent.
    const auto rank = static_cast<std::uint32_t>(std::lower_bound(rows.begin(), rows.end(), probe_row) - rows.begin());
    FUZZ_CHECK(index->rank(probe_row) == rank);
    const bool present = rank < rows.size() && rows[rank] == probe_row;
    FUZZ_CHECK(index->rank_if_exists(probe_row) == (present ? std::optional(rank) : std::nullopt));
  }
  auto cursor = index->select_cursor();
  // One cursor serves all lookups, with ranks that rise and skip ahead further as they grow.
  for (std::uint32_t k = 0; k < rows.size(); k += 1 + k / 5) FUZZ_CHECK(cursor.select(k) == rows[k]);
}

}  // namespace

std::vector<std::vector<std::uint8_t>> FuzzSeeds() {
  std::vector<std::vector<std::uint8_t>> seeds;
  const std::vector<std::vector<std::uint32_t>> row_sets = {
      {}, {0}, {70000}, {0, 65536, 131071}, {3, 5, 64, 65, 1000}};
  for (const auto& rows : row_sets) {
    obrinda::common::VecWriter out;
    // The even first byte sends the rest to OptionalIndex::open.
    FUZZ_CHECK(out.write_byte(0));
    (void)obrinda::columnar::optional_index_serialize(obrinda::columnar::SpanRowIdSource(rows), 140000, out);
    seeds.push_back(out.take());
  }
  std::vector<std::uint32_t> dense;
  // 6000 consecutive rows from 65536 on leave everything below them empty, unlike the sparse sets
  // above.
  for (std::uint32_t r = 65536; r < 65536 + 6000; ++r) dense.push_back(r);
  obrinda::common::VecWriter out;
  FUZZ_CHECK(out.write_byte(0));
  (void)obrinda::columnar::optional_index_serialize(obrinda::columnar::SpanRowIdSource(dense), 140000, out);
  seeds.push_back(out.take());
  // The odd first byte leads to write_and_check, which takes the rest as row count, first row and
  // steps.
  seeds.push_back({1, 0x40, 0x9C, 0, 0, 0, 0, 0, 0, 5, 0x85, 3, 0x90, 7, 0x81, 0x20});
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  if (in.byte() % 2 == 1) {
    write_and_check(in);
    return 0;
  }
  auto index = OptionalIndex::open(
      obrinda::common::OwnedBytes::copy_of(std::span<const std::uint8_t>(in.data(), in.remaining())));
  if (!index) return 0;
  // Probing restarts at the first byte, because the bytes after it were all given to the index.
  FuzzInput probes(data, size);
  probe(*index, probes);
  return 0;
}
